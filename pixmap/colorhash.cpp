#include <bit>

#include "pixmap.hpp"

colorhash_map::colorhash_map(std::size_t expected) {
  resize(std::bit_ceil(expected < 8 ? std::size_t{16} : expected * 2));
}

void colorhash_map::resize(std::size_t slot_count) {
  std::unique_ptr<entry[]> old = std::move(slots_);
  const std::size_t old_count = old ? mask_ + 1 : 0;
  slots_ = std::make_unique<entry[]>(slot_count);
  for (std::size_t i = 0; i < slot_count; ++i) slots_[i].value = -1;
  mask_ = slot_count - 1;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slot_count));
  for (std::size_t i = 0; i < old_count; ++i) {
    if (old[i].value < 0) continue;
    std::size_t slot = hash(old[i].color);
    while (slots_[slot].value >= 0) slot = (slot + 1) & mask_;
    slots_[slot] = old[i];
  }
}

int colorhash_map::find_or_insert(const pixel_triple& color, int value) {
  std::size_t slot = hash(color);
  for (;; slot = (slot + 1) & mask_) {
    const entry& e = slots_[slot];
    if (e.value < 0) break;
    if (e.color == color) return e.value;
  }
  slots_[slot] = {color, value};
  if (++used_ * 2 > mask_ + 1) resize((mask_ + 1) * 2);
  return -1;
}

std::unique_ptr<colorhash_map> ppm_colorhisttocolorhash(const colorhist_entry* colorhist,
                                                        int ncolors) {
  auto map = std::make_unique<colorhash_map>(static_cast<std::size_t>(ncolors < 0 ? 0 : ncolors));
  for (int i = 0; i < ncolors; ++i) map->find_or_insert(colorhist[i].color, i);
  return map;
}
