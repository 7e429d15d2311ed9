#include "pixshow/fitting/srgb_transform.hpp"

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// lcms2 reports a profile it cannot read through its logger; the caller
// then goes on without the profile, so the report is not wanted.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

cmsUInt32Number lcms_format(sample_layout layout, bool adobe_inverted) {
  switch (layout) {
    case sample_layout::rgb:
      return TYPE_RGB_8;
    case sample_layout::rgba:
      return TYPE_RGBA_8;
    case sample_layout::cmyk:
      return adobe_inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
  }
  return TYPE_RGB_8;
}

cmsColorSpaceSignature wanted_space(sample_layout layout) {
  return layout == sample_layout::cmyk ? cmsSigCmykData : cmsSigRgbData;
}

// Whether an RGB profile describes sRGB itself: its primaries (adapted to
// the connection space's D50, as a matrix profile stores them) and tone
// curves those of lcms2's sRGB, within what 8-bit samples cannot show, and
// no tables.  Its media white point plays no part in the relative
// colorimetric intent (profiles of the older version give D65 there).  The
// transform to sRGB would give every sample back as it was, so it is
// neither made nor run; photographs mostly carry such a profile.
bool describes_srgb(cmsHPROFILE profile) {
  static const cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (cmsGetColorSpace(profile) != cmsSigRgbData) return false;
  if (cmsIsTag(profile, cmsSigAToB0Tag) || cmsIsTag(profile, cmsSigAToB1Tag) ||
      cmsIsTag(profile, cmsSigDToB0Tag) || cmsIsTag(profile, cmsSigDToB1Tag)) {
    return false;
  }
  constexpr double close = 1e-4;
  for (const cmsTagSignature tag :
       {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    const auto* ours = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
    const auto* theirs = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tag));
    if (ours == nullptr || theirs == nullptr || std::abs(ours->X - theirs->X) > close ||
        std::abs(ours->Y - theirs->Y) > close || std::abs(ours->Z - theirs->Z) > close) {
      return false;
    }
  }
  for (const cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    const auto* ours = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
    const auto* theirs = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, tag));
    if (ours == nullptr || theirs == nullptr) return false;
    for (int v = 0; v <= 255; ++v) {
      const float x = static_cast<float>(v) / 255.0f;
      if (std::abs(cmsEvalToneCurveFloat(ours, x) - cmsEvalToneCurveFloat(theirs, x)) > close) {
        return false;
      }
    }
  }
  return true;
}

std::shared_ptr<void> make_transform(const std::vector<std::uint8_t>& profile, sample_layout layout,
                                     bool adobe_inverted) {
  cmsSetLogErrorHandler(quiet);
  cmsHPROFILE source =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (source == nullptr) return nullptr;
  cmsHTRANSFORM transform = nullptr;
  if (cmsGetColorSpace(source) == wanted_space(layout) && !describes_srgb(source)) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsUInt32Number out_format = layout == sample_layout::rgba ? TYPE_RGBA_8 : TYPE_RGB_8;
    const cmsUInt32Number flags =
        cmsFLAGS_NOCACHE | (layout == sample_layout::rgba ? cmsFLAGS_COPY_ALPHA : 0);
    transform = cmsCreateTransform(source, lcms_format(layout, adobe_inverted), srgb, out_format,
                                   INTENT_RELATIVE_COLORIMETRIC, flags);
    cmsCloseProfile(srgb);
  }
  cmsCloseProfile(source);
  if (transform == nullptr) return nullptr;
  return std::shared_ptr<void>(transform,
                               [](void* t) { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); });
}

// The transforms made so far, by profile and input layout; a few, since a
// hostile run may bring a new profile with every file.
constexpr std::size_t transforms_kept = 8;
struct kept_transform {
  std::vector<std::uint8_t> profile;
  cmsUInt32Number format;
  std::shared_ptr<void> transform;
};
std::mutex kept_mutex;
std::vector<kept_transform> kept;

std::shared_ptr<void> shared_transform(const std::vector<std::uint8_t>& profile,
                                       sample_layout layout, bool adobe_inverted) {
  const cmsUInt32Number format = lcms_format(layout, adobe_inverted);
  const auto same = [&](const kept_transform& k) {
    return k.format == format && k.profile.size() == profile.size() &&
           std::memcmp(k.profile.data(), profile.data(), profile.size()) == 0;
  };
  {
    const std::lock_guard lock(kept_mutex);
    for (const kept_transform& k : kept) {
      if (same(k)) return k.transform;
    }
  }
  std::shared_ptr<void> made = make_transform(profile, layout, adobe_inverted);
  const std::lock_guard lock(kept_mutex);
  if (kept.size() < transforms_kept) kept.push_back({profile, format, made});
  return made;
}

}  // namespace

srgb_transform::srgb_transform(const std::vector<std::uint8_t>& profile, sample_layout layout,
                               bool adobe_inverted)
    : layout_(layout), adobe_inverted_(adobe_inverted) {
  if (!profile.empty()) transform_ = shared_transform(profile, layout, adobe_inverted);
}

void srgb_transform::convert(const std::uint8_t* in, std::uint8_t* out, int pixels) const {
  if (transform_ != nullptr) {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_.get()), in, out,
                   static_cast<cmsUInt32Number>(pixels));
    return;
  }
  if (layout_ != sample_layout::cmyk) return;
  // CMYK without a profile: the inks taken as ideal, each removing its
  // share of the light the others leave.
  for (int i = 0; i < pixels; ++i, in += 4, out += 3) {
    const int white = adobe_inverted_ ? in[3] : 255 - in[3];
    for (int c = 0; c < 3; ++c) {
      const int paper = adobe_inverted_ ? in[c] : 255 - in[c];
      out[c] = static_cast<std::uint8_t>((paper * white + 127) / 255);
    }
  }
}
