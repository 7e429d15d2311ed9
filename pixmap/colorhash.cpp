/*
 * Maps packed colours to integers in an open-addressed hash table with linear probing. The slot
 * count is a power of two, so a probe wraps by masking, and growth right after an insertion keeps
 * free slots, without which a search for an absent key would never end.
 */
#include <bit>
#include <stdexcept>

#include "huge_pages.hpp"
#include "pixmap.hpp"

namespace {
// Tables up to this many slots stay at most a quarter full; larger ones, which
// only many-coloured images need, at most half full.
constexpr std::size_t sparse_slots = std::size_t{1} << 16;
}  // namespace

colorhash_map::colorhash_map(std::size_t expected) {
  // A quarter full while small, half full beyond (as find_or_insert grows it).
  const std::size_t wanted = expected * 4 <= sparse_slots ? expected * 4 : expected * 2;
  // Room for 1024 colours gives 4096 slots, which that many insertions fill to exactly a quarter
  // without growing.
  resize(std::bit_ceil(wanted < 64 ? std::size_t{64} : wanted));
}

void colorhash_map::resize(std::size_t slot_count) {
  std::unique_ptr<std::uint64_t[]> old_keys = std::move(keys_);
  std::unique_ptr<std::int32_t[]> old_values = std::move(values_);
  const std::size_t old_count = old_keys ? mask_ + 1 : 0;
  keys_ = std::unique_ptr<std::uint64_t[]>(new std::uint64_t[slot_count]);
  // Left uninitialised: a value is read only where its key is set.
  values_ = std::unique_ptr<std::int32_t[]>(new std::int32_t[slot_count]);
  populate_pages(keys_.get(), slot_count * sizeof(std::uint64_t));
  populate_pages(values_.get(), slot_count * sizeof(std::int32_t));
  for (std::size_t i = 0; i < slot_count; ++i) keys_[i] = empty;
  mask_ = slot_count - 1;
  // The hash's top bits pick the slot: 64 slots give a shift of 58.
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slot_count));
  for (std::size_t i = 0; i < old_count; ++i) {
    if (old_keys[i] == empty) continue;
    // Slots depend on the table's size, so each key is placed afresh; old keys are distinct and
    // need no comparison.
    std::size_t slot = hash(old_keys[i]);
    while (keys_[slot] != empty) slot = (slot + 1) & mask_;
    keys_[slot] = old_keys[i];
    values_[slot] = old_values[i];
  }
}

void colorhash_map::require_key(const pixel_triple& color) {
  if (!has_key(color)) throw std::invalid_argument("colorhash_map: sample above 65535");
}

// Returns the value already stored, leaving it unchanged, or -1 when the colour was new and is now
// entered.
int colorhash_map::find_or_insert(const pixel_triple& color, int value) {
  require_key(color);
  const std::uint64_t key = pack(color);
  std::size_t slot = hash(key);
  for (;; slot = (slot + 1) & mask_) {
    if (keys_[slot] == key) return values_[slot];
    if (keys_[slot] == empty) break;
  }
  keys_[slot] = key;
  values_[slot] = value;
  const std::size_t slots = mask_ + 1;
  ++used_;
  // With 64 slots, the 17th colour (17 * 4 = 68) doubles the table.
  if ((slots <= sparse_slots && used_ * 4 > slots) || used_ * 2 > slots) resize(slots * 2);
  return -1;
}

std::unique_ptr<colorhash_map> ppm_colorhisttocolorhash(const colorhist_entry* colorhist,
                                                        int ncolors) {
  auto map = std::make_unique<colorhash_map>(static_cast<std::size_t>(ncolors < 0 ? 0 : ncolors));
  // A colour listed twice keeps its first index.
  for (int i = 0; i < ncolors; ++i) map->find_or_insert(colorhist[i].color, i);
  return map;
}
