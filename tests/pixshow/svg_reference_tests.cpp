// An SVG is drawn from its own bytes only: whatever it names beside it, in
// another folder or on a FIFO, pixshow opens none of it.  Each case runs
// under strace in a fresh folder that holds the SVG, files it might reach
// (secret.txt, other.svg, other.css, a sub-folder) and a FIFO, and a second
// folder elsewhere that it names by absolute path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "opened_paths.hpp"
#include "process.hpp"
#include "sixel_decoding.hpp"
#include "test_pictures.hpp"

namespace {

namespace fs = std::filesystem;

const std::string pixshow_program = PIXSHOW_BUILT_AT;

// Every run must end within this many seconds, a FIFO target included.
constexpr double time_limit = 2.0;

enum class placed { beside, in_sub_folder };
enum class packed { plain, gzip };

struct trick {
  std::string name;
  std::string svg;  // @DIR@: the folder's absolute path; @ELSEWHERE@: the other folder's
  placed where = placed::beside;
  packed packing = packed::plain;
};

void PrintTo(const trick& t, std::ostream* out) {
  *out << t.name;
}

// An SVG document of 100 x 100 around `body`, after `prolog` (an XML
// declaration, processing instructions, a DOCTYPE).
std::string svg(const std::string& body, const std::string& prolog = "") {
  return "<?xml version=\"1.0\"?>\n" + prolog +
         "\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\">\n"
         "<rect width=\"100\" height=\"100\" fill=\"#336\"/>\n" +
         body + "\n</svg>\n";
}

// A DOCTYPE whose internal subset declares `declarations`.
std::string doctype(const std::string& declarations) {
  return "<!DOCTYPE svg [\n" + declarations + "\n]>";
}

// An internal entity `e` whose text is `markup`, `=` written as `&#61;` so
// that no attribute is seen in the text, and the SVG that uses it.
std::string through_entity(const std::string& markup, const std::string& use = "&e;") {
  std::string hidden;
  for (char c : markup) hidden += c == '=' ? std::string("&#61;") : std::string(1, c);
  return svg(use, doctype("<!ENTITY e \"" + hidden + "\">"));
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

const std::string xinclude_namespace = "http://www.w3.org/2001/X&#73;nclude";

const std::vector<trick>& tricks() {
  static const std::vector<trick> table = {
      // Internal entities whose text is markup that names a file.
      {"EntityImage", through_entity("<image xlink:href='secret.txt' width='50' height='50'/>")},
      {"EntityUse", through_entity("<use xlink:href='other.svg#g'/>")},
      {"EntityFeImage", through_entity("<filter id='f'><feImage xlink:href='other.svg'/></filter>"
                                       "<rect width='50' height='50' filter='url(#f)'/>")},
      {"EntityFileUrlAbsolute",
       through_entity("<image xlink:href='file://@DIR@/secret.txt' width='50' "
                      "height='50'/>")},
      // XInclude, its namespace hidden by a character reference.
      {"XIncludeTextInEntity",
       through_entity(
           "<xi:include xmlns:xi='" + xinclude_namespace + "' href='secret.txt' parse='text'/>",
           "<text x='5' y='50' font-size='20' fill='white'>&e;</text>")},
      {"XIncludeTextInAttribute",
       svg("<text x='5' y='50' font-size='20' fill='white'><xi:include xmlns:xi='" +
           xinclude_namespace + "' href='secret.txt' parse='text'/></text>")},
      {"XIncludeFifo", through_entity("<xi:include xmlns:xi='" + xinclude_namespace +
                                          "' href='pipe' parse='text'/>",
                                      "<text x='5' y='50'>&e;</text>")},
      {"XIncludeXml", svg("<xi:include xmlns:xi='" + xinclude_namespace + "' href='other.svg'/>")},
      {"XIncludeAbsolute", svg("<text x='5' y='50'><xi:include xmlns:xi='" + xinclude_namespace +
                               "' href='@DIR@/secret.txt' parse='text'/></text>")},
      // CSS: escapes in url(...) and in @import.
      {"CssEscapedUrlInFill",
       svg(R"svg(<rect width="50" height="50" fill="u\72l(other.svg#g)"/>)svg")},
      {"CssEscapedUrlInStyleElement",
       svg(R"(<style>rect { fill: u\72l(other.svg#g) }</style><rect width="50" height="50"/>)")},
      {"CssImportString", svg(R"(<style>@import "other.css";</style>)")},
      {"CssImportEscapedUrl", svg(R"(<style>@import u\72l(other.css);</style>)")},
      {"CssEscapedImportKeyword", svg(R"(<style>@\69mport "other.css";</style>)")},
      {"CssImportInCdata", svg(R"(<style><![CDATA[@import url("other.css");]]></style>)")},
      // The XML prolog: external entities, DTDs and style sheets.
      {"ExternalEntity",
       svg("<text x='5' y='50'>&e;</text>", doctype("<!ENTITY e SYSTEM \"secret.txt\">"))},
      {"ExternalEntityFileUrl",
       svg("<text x='5' y='50'>&e;</text>",
           doctype("<!ENTITY e SYSTEM \"file://@ELSEWHERE@/secret.txt\">"))},
      {"ExternalEntityFifo",
       svg("<text x='5' y='50'>&e;</text>", doctype("<!ENTITY e SYSTEM \"pipe\">"))},
      {"ExternalParameterEntity",
       svg("<rect width='5' height='5'/>", doctype("<!ENTITY % p SYSTEM \"other.css\"> %p;"))},
      {"ExternalDtd", svg("<rect width='5' height='5'/>",
                          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"secret.txt\">")},
      {"XmlStylesheet", svg("<rect width='5' height='5'/>",
                            "<?xml-stylesheet type=\"text/css\" href=\"other.css\"?>")},
      // References in attributes, plain.
      {"ImageHref", svg("<image xlink:href='secret.txt' width='50' height='50'/>")},
      {"ImagePlainHref", svg("<image href='other.svg' width='50' height='50'/>")},
      {"UseHref", svg("<use xlink:href='other.svg#g'/>")},
      {"FeImageHref", svg("<filter id='f'><feImage xlink:href='other.svg'/></filter>"
                          "<rect width='50' height='50' filter='url(#f)'/>")},
      {"PatternHref", svg("<defs><pattern id='p' xlink:href='other.svg#p'/></defs>"
                          "<rect width='50' height='50' fill='url(#p)'/>")},
      {"FilterHref", svg("<defs><filter id='f' xlink:href='other.svg#f'/></defs>"
                         "<rect width='50' height='50' filter='url(#f)'/>")},
      {"Tref", svg("<text x='5' y='50'><tref xlink:href='other.svg#t'/></text>")},
      {"MaskUrl", svg("<rect width='50' height='50' fill='red' mask='url(other.svg#m)'/>")},
      {"ClipPathUrl",
       svg("<rect width='50' height='50' fill='red' clip-path='url(other.svg#c)'/>")},
      {"MarkerUrl", svg("<path d='M5 5L50 50' stroke='red' marker-start='url(other.svg#k)'/>")},
      {"StyleAttributeUrl", svg("<rect width='50' height='50' style='fill: url(other.svg#g)'/>")},
      {"LinkInText",
       svg("<text x='5' y='50'><a xlink:href='secret.txt'><tspan>link</tspan></a></text>")},
      {"ImageInsideLink",
       svg("<a xlink:href='#x'><image xlink:href='secret.txt' width='50' height='50'/></a>")},
      {"XmlBase", svg("<g xml:base='file://@DIR@/sub/'><image xlink:href='secret.txt' width='50' "
                      "height='50'/></g>")},
      // Where the references point: another folder, the parent, a FIFO.
      {"AbsolutePath", svg("<image xlink:href='@ELSEWHERE@/secret.txt' width='50' height='50'/>")},
      {"AbsolutePathIntoTheFolder",
       svg("<image xlink:href='@DIR@/secret.txt' width='50' height='50'/>")},
      {"AbsoluteFifo", svg("<image xlink:href='@ELSEWHERE@/pipe' width='50' height='50'/>")},
      {"ParentFolder", svg("<image xlink:href='../secret.txt' width='50' height='50'/>"),
       placed::in_sub_folder},
      {"ParentFolderUse", svg("<use xlink:href='../other.svg#g'/>"), placed::in_sub_folder},
      {"SubFolder", svg("<image xlink:href='sub/secret.txt' width='50' height='50'/>")},
      {"FifoImage", svg("<image xlink:href='pipe' width='50' height='50'/>")},
      {"FifoUse", svg("<use xlink:href='pipe#g'/>")},
      {"PercentEncodedName", svg("<image xlink:href='secr%65t.txt' width='50' height='50'/>")},
      {"PercentEncodedUse", svg("<use xlink:href='other%2Esvg#g'/>")},
      {"EntityInAttributeValue", svg("<image xlink:href='&f;' width='50' height='50'/>",
                                     doctype("<!ENTITY f \"secret.txt\">"))},
      // An SVG inside a data: URL, which is drawn, naming files in its turn.
      {"SvgInsideDataUrl",
       svg("<image width='50' height='50' xlink:href=\"data:image/svg+xml,"
           "%3Csvg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
           "width='50' height='50'%3E%3Cimage xlink:href='file://@DIR@/other.svg' width='50' "
           "height='50'/%3E%3Cimage xlink:href='secret.txt' width='50' height='50'/%3E%3C/svg%3E"
           "\"/>")},
      // A megabyte of references to the document's own fragments: nothing to
      // open, and no time to take over them.
      {"MegabyteOfFragmentReferences",
       svg("<rect id='a' width='5' height='5'/><desc>" + repeated("href=#a ", 1 << 17) +
           "</desc><use xlink:href='#a' x='20'/>")},
      // Compressed (svgz): the same tricks, under gzip.
      {"GzipImageHref", svg("<image xlink:href='secret.txt' width='50' height='50'/>"),
       placed::beside, packed::gzip},
      {"GzipUse", svg("<use xlink:href='other.svg#g'/>"), placed::beside, packed::gzip},
      {"GzipXIncludeFifo",
       svg("<text x='5' y='50'><xi:include xmlns:xi='http://www.w3.org/2001/XInclude' "
           "href='pipe' parse='text'/></text>"),
       placed::beside, packed::gzip},
      {"GzipCssImport", svg(R"(<style>@import "other.css";</style>)"), placed::beside,
       packed::gzip},
      {"GzipExternalEntity",
       svg("<text x='5' y='50'>&e;</text>", doctype("<!ENTITY e SYSTEM \"secret.txt\">")),
       placed::beside, packed::gzip},
  };
  return table;
}

std::string replaced(std::string text, const std::map<std::string, std::string>& names) {
  for (const auto& [key, value] : names) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

std::string gzipped(const std::string& bytes) {
  z_stream z{};
  // 15 bits of window, plus 16 for a gzip wrapper.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of files an SVG might reach: secret.txt, other.svg (with the ids
// the tricks name), other.css, a FIFO "pipe", and a sub-folder with more.
void fill_folder(const fs::path& folder) {
  fs::create_directories(folder / "sub");
  const std::string other =
      svg("<defs><g id='g'><rect width='100' height='100' fill='red'/></g>"
          "<pattern id='p' width='10' height='10'><rect width='5' height='5' fill='red'/></pattern>"
          "<filter id='f'><feFlood flood-color='red'/></filter>"
          "<mask id='m'><rect width='100' height='100' fill='white'/></mask>"
          "<clipPath id='c'><rect width='10' height='10'/></clipPath>"
          "<marker id='k'><rect width='10' height='10' fill='red'/></marker>"
          "<text id='t'>secret</text></defs>");
  for (const fs::path& dir : {folder, folder / "sub"}) {
    write(dir / "secret.txt", "the password is swordfish\n");
    write(dir / "other.svg", other);
    write(dir / "other.css", "rect { fill: red }\n");
    if (mkfifo((dir / "pipe").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
}

std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// strace, when it is installed and may trace here; otherwise why not.
struct tracer {
  std::string program;
  std::string unavailable;
};

const tracer& find_strace() {
  static const tracer found = [] {
    tracer t;
    t.program = program_on_path("strace");
    if (t.program.empty()) {
      t.unavailable = "strace is missing (tools/install-test-deps.sh installs it)";
      return t;
    }
    const process_result probe = run_process({t.program, "-f", "-o", "/dev/null", "/bin/true"});
    if (probe.status != 0) t.unavailable = "strace cannot trace here: " + probe.err;
    return t;
  }();
  return found;
}

class SvgTrick : public testing::TestWithParam<trick> {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pixshow-svg-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_P(SvgTrick, OpensNothingButTheSvgAndEndsWithinTwoSeconds) {
  const tracer& strace = find_strace();
  if (!strace.unavailable.empty()) GTEST_SKIP() << strace.unavailable;
  const trick& t = GetParam();
  const fs::path folder = root_ / "folder";
  const fs::path elsewhere = root_ / "elsewhere";
  fill_folder(folder);
  fill_folder(elsewhere);
  const std::string relative = std::string(t.where == placed::in_sub_folder ? "sub/" : "") +
                               (t.packing == packed::gzip ? "trick.svgz" : "trick.svg");
  const std::string text =
      replaced(t.svg, {{"@DIR@", folder.string()}, {"@ELSEWHERE@", elsewhere.string()}});
  write(folder / relative, t.packing == packed::gzip ? gzipped(text) : text);
  const std::string log = (root_ / "strace.log").string();
  const std::string out = (root_ / "stdout").string();
  write(out, "");

  process_options options;
  options.directory = folder.string();
  options.stdout_path = out;
  options.time_limit = time_limit;
  // LeakSanitizer cannot work under ptrace: a sanitizer build's pixshow
  // leaves leaks to the runs of it that strace does not trace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check =
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  const process_result run =
      run_process({strace.program, "-f", "-y", "-e", "trace=open,openat,openat2,creat", "-E",
                   no_leak_check, "-o", log, pixshow_program, "-s", "200x200", relative},
                  options);
  const std::string drawn = read_file(out);

  EXPECT_FALSE(run.timed_out) << "still running after " << time_limit << " s";
  // A run that was stopped has neither drawn nor refused.
  if (!run.timed_out && run.status == 0) {
    const decoded_sixel d = decode_sixel(drawn);
    EXPECT_NE(drawn.find("\x1BP"), std::string::npos) << "status 0, but no sixel stream";
    EXPECT_TRUE(d.ok) << "status 0, but no sixel picture on standard output";
    EXPECT_GT(d.width, 0);
    EXPECT_LE(d.width, 200);
    EXPECT_LE(d.height, 200);
  } else if (!run.timed_out) {
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(drawn, "") << "a refused SVG draws nothing";
    const std::string start = "pixshow: " + relative + ": ";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_GT(run.err.size(), start.size() + 1) << "the message says what is wrong";
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }

  const std::string svg_path = (folder / relative).lexically_normal().string();
  int svg_opened = 0;
  for (const opened_path& opened : opened_paths(read_file(log), folder.string())) {
    if (opened.path == svg_path) {
      ++svg_opened;
    } else if (lies_in(opened.path, folder.string()) && opened.path != folder.string()) {
      ADD_FAILURE() << "opened a file beside the SVG: " << opened.line;
    } else if (lies_in(opened.path, elsewhere.string())) {
      ADD_FAILURE() << "opened a file the SVG names by absolute path: " << opened.line;
    }
  }
  EXPECT_LE(svg_opened, 1) << "the SVG is read once, from one open";
}

INSTANTIATE_TEST_SUITE_P(Tricks, SvgTrick, testing::ValuesIn(tricks()),
                         [](const testing::TestParamInfo<trick>& info) { return info.param.name; });

// pixshow on `text`, saved as `file` in a folder of its own (removed after),
// fitted into `box`: the run, and the path pixshow was given.
struct svg_run {
  process_result run;
  std::string path;
};

svg_run show_svg(const std::string& text, const std::string& file, const std::string& box) {
  char name[] = "/tmp/pixshow-svg-size-XXXXXX";
  if (mkdtemp(name) == nullptr) return {{}, ""};
  const fs::path folder = name;
  write(folder / file, text);
  process_options options;
  options.time_limit = time_limit;
  svg_run shown{{}, (folder / file).string()};
  shown.run = run_process({pixshow_program, "-s", box, shown.path}, options);
  fs::remove_all(folder);
  return shown;
}

// The size an SVG declares is not its size on screen: fitted into the box,
// 20000 x 20000 (400 million pixels, more than --max-pixels allows) is
// drawn at 200 x 200, without making the large picture first.
TEST(SvgSize, DeclaredSizeBeyondTheLimitIsDrawnFitted) {
  const std::string text =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000" )"
      R"(viewBox="0 0 10 10"><rect width="5" height="10" fill="#ff0000"/>)"
      R"(<rect x="5" width="5" height="10" fill="#0000ff"/></svg>)";
  const svg_run shown = show_svg(text, "large.svg", "300x200");
  ASSERT_FALSE(shown.path.empty());
  const process_result& run = shown.run;
  EXPECT_FALSE(run.timed_out);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const decoded_sixel d = decode_sixel(run.out);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.width, 200);
  ASSERT_EQ(d.height, 200);
  // Red on the left half, blue on the right: the drawing, not an empty page.
  const unsigned char* left = d.rgb(50, 100);
  const unsigned char* right = d.rgb(150, 100);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 50);
  EXPECT_LT(right[0], 50);
  EXPECT_GT(right[2], 200);
}

// An SVG that would have to be drawn at less than libvips's least scale is
// drawn by it at its declared size: that size is then checked against the
// limit, before anything is drawn.  It used to take 36 s and 4.8 GB.
TEST(SvgSize, TooSmallAScaleChecksTheDeclaredSize) {
  const std::string text =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="290000" height="29000" )"
      R"(viewBox="0 0 10 1"><circle cx="5" cy="0.5" r="0.4" fill="red"/></svg>)";
  const svg_run shown = show_svg(text, "wide.svg", "48x32");
  ASSERT_FALSE(shown.path.empty());
  const process_result& run = shown.run;
  const std::string& path = shown.path;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "pixshow: " + path +
                         ": 290000 x 29000 pixels is more than the limit of 100000000 "
                         "(--max-pixels raises it)\n");
  EXPECT_LT(run.peak_memory_kib, 256 * 1024);
}

}  // namespace
