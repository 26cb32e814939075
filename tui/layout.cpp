// Constraint layout; the rounding rules are described in the header.
#include "tui/layout.hpp"

#include <algorithm>
#include <numeric>

namespace kel::tui {

// Sizes are worked out in 32 and 64 bits so that sums of uint16 demands cannot wrap, then clamped
// back to `total` at the end; the steps follow the numbered rules in the header, in the same
// order.
std::vector<uint16_t> share_cells(const std::vector<Constraint>& constraints, uint16_t total) {
  size_t n = constraints.size();
  std::vector<uint32_t> size(n, 0);
  std::vector<size_t> pct;  // indices of the percentages
  uint64_t pct_sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const Constraint& c = constraints[i];
    if (auto* l = std::get_if<Length>(&c)) {
      size[i] = l->n;
    } else if (auto* m = std::get_if<Min>(&c)) {
      size[i] = m->n;
    } else {
      uint64_t p = std::get<Percentage>(c).p;
      // Each percentage first gets the floor of its share, e.g. 50 of 81 gives 40.
      size[i] = static_cast<uint32_t>(uint64_t{total} * p / 100);
      pct.push_back(i);
      pct_sum += p;
    }
  }
  if (!pct.empty()) {
    // Adding 100 before dividing by 200 rounds T * sum / 100 half up: a sum of 100 over 81 cells
    // gives due = 81, while the floors give only 80.
    uint64_t due = (uint64_t{total} * pct_sum * 2 + 100) / 200;
    uint64_t given = 0;
    for (size_t i : pct) given += size[i];
    std::vector<size_t> order = pct;
    auto rest = [&](size_t i) {
      return uint64_t{total} * std::get<Percentage>(constraints[i]).p % 100;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rest(a) > rest(b); });
    // Each pass hands one cell to the next largest remainder; the stable sort keeps the earlier
    // constraint first on a tie, so 50/50 of 81 ends as 41 and 40, and `k` stops the loop once
    // every percentage has had one.
    for (size_t k = 0; given < due && k < order.size(); ++k, ++given) ++size[order[k]];
  }
  uint64_t used = std::accumulate(size.begin(), size.end(), uint64_t{0});
  // Spare cells go to the Min constraints: 7 spare over three Mins gives 3, 2 and 2.
  if (used < total) {
    uint32_t spare = static_cast<uint32_t>(total - used);
    std::vector<size_t> mins;
    for (size_t i = 0; i < n; ++i) {
      if (std::holds_alternative<Min>(constraints[i])) mins.push_back(i);
    }
    if (!mins.empty()) {
      for (size_t k = 0; k < mins.size(); ++k) {
        size[mins[k]] += spare / mins.size() + (k < spare % mins.size() ? 1 : 0);
      }
    } else if (n > 0) {
      size[n - 1] += spare;
    }
  } else if (used > total) {
    // Only percentages shrink here, the last one first: 60/60 of 10 asks for 12, so the second
    // gives up 2 and the result is 6 and 4. Lengths and Mins keep their demand.
    uint64_t over = used - total;
    for (size_t k = pct.size(); k-- > 0 && over > 0;) {
      uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(over, size[pct[k]]));
      size[pct[k]] -= take;
      over -= take;
    }
  }
  std::vector<uint16_t> out(n, 0);
  uint32_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    // Whatever still exceeds `total` is cut here, because each area gets at most the cells left
    // after the ones before it.
    uint32_t fit = total > offset ? total - offset : 0;
    out[i] = static_cast<uint16_t>(std::min(size[i], fit));
    offset += out[i];
  }
  return out;
}

std::vector<Rect> Layout::split(Rect area) const {
  Rect inner = area.inner(margin_);
  bool vertical = direction_ == Direction::Vertical;
  uint32_t extent = vertical ? inner.height : inner.width;
  size_t n = constraints_.size();
  uint32_t gaps = n > 1 ? uint32_t{spacing_} * static_cast<uint32_t>(n - 1) : 0;
  // Spacing is taken out before sharing, so the shares never include the gaps.
  uint32_t total = extent > gaps ? extent - gaps : 0;
  std::vector<uint16_t> sizes = share_cells(constraints_, static_cast<uint16_t>(total));
  std::vector<Rect> out;
  out.reserve(n);
  uint32_t pos = vertical ? inner.y : inner.x;
  uint32_t end = pos + extent;
  for (size_t i = 0; i < n; ++i) {
    // After a short area plus spacing, `pos` can pass `end`; clamping keeps later areas at the end
    // with zero length.
    uint32_t start = std::min(pos, end);
    uint32_t len = std::min<uint32_t>(sizes[i], end - start);
    if (vertical) {
      out.push_back(
          Rect{inner.x, static_cast<uint16_t>(start), inner.width, static_cast<uint16_t>(len)});
    } else {
      out.push_back(
          Rect{static_cast<uint16_t>(start), inner.y, static_cast<uint16_t>(len), inner.height});
    }
    pos = start + len + spacing_;
  }
  return out;
}

Rect centered_rect(uint16_t percent_x, uint16_t percent_y, Rect area) {
  // 60 per cent gives 20/60/20 in each direction.
  auto side = [](uint16_t p) { return static_cast<uint16_t>(static_cast<uint16_t>(100 - p) / 2); };
  auto rows = Layout::vertical(
                  {Percentage{side(percent_y)}, Percentage{percent_y}, Percentage{side(percent_y)}})
                  .split(area);
  auto cols = Layout::horizontal(
                  {Percentage{side(percent_x)}, Percentage{percent_x}, Percentage{side(percent_x)}})
                  .split(rows[1]);
  return cols[1];
}

}  // namespace kel::tui
