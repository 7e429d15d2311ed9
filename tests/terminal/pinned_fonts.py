"""The fonts of the real-terminal cells, the same whatever fonts the machine
has installed.

A terminal's cell size follows from its font, and the window's size in
pixels from the cells: with the machine's own choice of monospace font a
window of fixed rows and columns can come out taller than the screen.  So
every terminal is given its font and size explicitly, and every terminal
that finds fonts through fontconfig (mlterm, konsole, foot, chromium) sees
a fontconfig of the test's own, which knows one font file and none of the
machine's settings (hinting, substitutions, aliases):

- TrueType terminals: DejaVu Sans Mono (Debian's fonts-dejavu-core), at a
  size in pixels;
- xterm: the X core bitmap fonts 6x13 and 6x12 of xfonts-base, whose cells
  are 6 x 13 and 6 x 12 pixels by construction.

The terminals also get a home folder of their own, so that no user's
settings (~/.mlterm, ~/.config/konsolerc) choose another font.
"""
import os
import shutil

FAMILY = "DejaVu Sans Mono"
FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_PACKAGE = "fonts-dejavu-core"
# X core fonts, by the file that the name's alias in fonts.alias stands for.
CORE_FONTS = {"6x13": "/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz",
              "6x12": "/usr/share/fonts/X11/misc/6x12-ISO8859-1.pcf.gz"}
CORE_PACKAGE = "xfonts-base"

FONTCONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>{fonts}</dir>
  <cachedir>{cache}</cachedir>
  <alias binding="strong">
    <family>monospace</family>
    <prefer><family>{family}</family></prefer>
  </alias>
</fontconfig>
"""


def missing(core_fonts):
    """What to install for the pinned fonts (with `core_fonts`, xterm's
    too), or None when they are here."""
    if not os.path.exists(FONT_FILE):
        return f"{FONT_PACKAGE} ({FONT_FILE})"
    for path in CORE_FONTS.values() if core_fonts else ():
        if not os.path.exists(path):
            return f"{CORE_PACKAGE} ({path})"
    return None


def _folder(work):
    return os.path.join(work, "fonts")


def install(work):
    """Puts the font file and a fontconfig that knows only it into `work`,
    and a home folder for the terminals holding mlterm's font table; all
    readable by any user (foot runs as nobody), the cache writable too."""
    fonts = _folder(work)
    cache = os.path.join(fonts, "cache")
    os.makedirs(cache)
    shutil.copy(FONT_FILE, fonts)
    with open(os.path.join(fonts, "fonts.conf"), "w") as f:
        f.write(FONTCONFIG.format(fonts=fonts, cache=cache, family=FAMILY))
    # mlterm's own font table (~/.mlterm/aafont, read by its cairo engine):
    # the pinned family for every character set it may draw here.
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".mlterm"))
    with open(os.path.join(home, ".mlterm", "aafont"), "w") as f:
        for charset in ("DEFAULT", "ISO8859_1", "ISO10646_UCS4_1"):
            f.write(f"{charset}={FAMILY};\n")
    for top in (fonts, home):
        for folder, _, files in os.walk(top):
            os.chmod(folder, 0o755 if folder == fonts else 0o777)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)


def env(work):
    """The environment variables that give a terminal the pinned fonts."""
    return {"FONTCONFIG_FILE": os.path.join(_folder(work), "fonts.conf"),
            "HOME": os.path.join(work, "home")}
