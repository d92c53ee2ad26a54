// The record encoder: the fewest bytes for a plane line by dynamic programming over its bytes.
// cost[j], the fewest bytes for the first j, is the least of three kinds of last record:
//   a bit string of k bytes (1-255):          cost[j - k] + 2 + k
//   a solid run of k equal 00 or FF (1-127):  cost[j - k] + 1
//   a pattern run of c copies (2-255):        cost[j - c P] + 2 + P, where those c P bytes
//                                             repeat their first P (one copy is never less
//                                             than the bit string of its bytes)
// Each minimum over its window of starts is what the front of a queue kept in order of cost
// would hold (the sliding-window minimum), kept as the least key and its latest start alone
// (least_start), so that the whole line takes time linear in its length.
// The low bits of the line's last byte past the width are never shown: that byte matches any
// byte with its shown bits, so it may end a solid run or a pattern run whose byte differs from
// it only there. Where that wins nothing, the records are those of the line as given.
// Free bytes at the line's end (padding) are planned after the shown bytes: only the record
// that reaches into them from the shown bytes, and a solid run after it, cover them
// (plan_padding).
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "img/img_writer.hpp"

namespace {

constexpr std::int32_t LONGEST_SOLID = 127;
constexpr std::int32_t LONGEST_BITS = 255;
constexpr std::int32_t MOST_COPIES = 255;

enum : std::uint8_t { SOLID, PATTERN, BITS };

// The least key among the starts of a window, and the latest start with it: what the front of
// a queue of its starts kept in order of key would hold. The keys of later starts are never
// more than the least by a small amount (2 for bit strings, 1 for solid runs, 2 + P for
// pattern runs: one record more from the least start costs that), so the front seldom leaves
// the window before a start of as small a key takes its place, and the window is searched
// again only a few times in its length: linear still, without a queue's work at every step.
struct least_start {
  std::int32_t key = INT32_MAX;
  std::int32_t from = 0;
};

// Adds start `k` of key `value` to `m`, whose window now holds the starts from `first` to k
// that are `step` apart; `key_of(i)` is the key of start i.
template <std::int32_t step, typename KeyOf>
void add_start(least_start& m, std::int32_t k, std::int32_t value, std::int32_t first,
               KeyOf key_of) {
  if (value <= m.key) {
    m.key = value;
    m.from = k;
  } else if (m.from < first) {
    m.key = INT32_MAX;
    for (std::int32_t i = k - (k - first) / step * step; i <= k; i += step) {
      if (key_of(i) <= m.key) {
        m.key = key_of(i);
        m.from = i;
      }
    }
  }
}

// The records over the free bytes from `n` to the line's end, once e.cost holds the costs of
// the shown bytes before them; returns the line's cost. The record that covers byte n starts at
// some s <= n and ends at some t past n, and the free bytes after t (fewer than 127) take one
// solid run, never more. So, with no record ending at `crossed` (where it is not 0), the fewest
// bytes are the least of
//   a solid run from n to the end                  cost[n] + 1, where crossed is not n
//   a solid run to the end from s inside the run   cost[s] + 1
//     of 00 or FF that ends the shown bytes
//   a pattern run from s, the free bytes taking    cost[s] + 2 + P, 1 more where t is not the
//     its copies' values, to the latest t it can   end
//   a bit string from s to the end, or to the      cost[s] + 2 + (t - s), 1 more where t is
//     first byte past n where a record may end     not the end
template <bool choices, std::int32_t P>
std::int32_t plan_padding(line_encoder& e, std::span<const std::uint8_t> line, std::int32_t n,
                          std::int32_t crossed) {
  const auto end = static_cast<std::int32_t>(line.size());
  const std::int32_t* const cost = e.cost.data();
  const std::uint8_t* const bytes = line.data();
  const auto may_end = [crossed](std::int32_t j) { return crossed == 0 || j != crossed; };
  std::int32_t best = INT32_MAX;
  std::uint32_t reaching = 0;  // the record that reaches into the free bytes: start << 2 | kind
  std::int32_t reach = end;    // where it ends; a solid run covers the rest
  const auto consider = [&](std::int32_t c, std::int32_t from, std::uint8_t kind, std::int32_t to) {
    if (c < best) {
      best = c;
      reaching = static_cast<std::uint32_t>(from) << 2 | kind;
      reach = to;
    }
  };
  if (may_end(n)) consider(cost[n] + 1, n, SOLID, end);
  if (n > 0 && (bytes[n - 1] == 0x00 || bytes[n - 1] == 0xFF)) {
    // Each start inside the run, the latest first, so that the latest of the least wins.
    for (std::int32_t s = n - 1; s >= 0 && s >= end - LONGEST_SOLID && bytes[s] == bytes[n - 1];
         --s) {
      consider(cost[s] + 1, s, SOLID, end);
    }
  }
  // Pattern runs, from the latest start back while the shown bytes from it repeat every P.
  for (std::int32_t s = n - 1; s >= 0 && s > n - MOST_COPIES * P; --s) {
    if (s + P < n && bytes[s + P] != bytes[s]) break;
    std::int32_t to = std::min(end - (end - s) % P, s + MOST_COPIES * P);
    if (!may_end(to)) to -= P;
    if (to > n && to - s >= 2 * P) consider(cost[s] + 2 + P + (to < end), s, PATTERN, to);
  }
  // Bit strings: to the end, or to the first byte past n where a record may end.
  const std::int32_t past = may_end(n + 1) ? n + 1 : n + 2;
  for (const std::int32_t to : {end, past}) {
    if (to > end) continue;
    for (std::int32_t s = n - 1; s >= 0 && s >= to - LONGEST_BITS; --s) {
      consider(cost[s] + 2 + (to - s) + (to < end), s, BITS, to);
    }
  }
  e.cost[static_cast<std::size_t>(end)] = best;
  if (choices) {
    if (reach < end) {
      e.last[static_cast<std::size_t>(reach)] = reaching;
      e.last[static_cast<std::size_t>(end)] = static_cast<std::uint32_t>(reach) << 2 | SOLID;
    } else {
      e.last[static_cast<std::size_t>(end)] = reaching;
    }
  }
  return best;
}

// Fills encoder.cost (and with `choices`, encoder.last) for `line`, with pattern runs of P
// bytes and what `freedom` leaves free.
template <bool choices, std::int32_t P>
std::int32_t plan(line_encoder& e, std::span<const std::uint8_t> line,
                  const line_freedom& freedom) {
  const int free_bits = freedom.free_bits;
  const std::size_t padding = freedom.free_bytes;
  if (line.size() > 1u << 20 || free_bits < 0 || free_bits > 7 || padding >= LONGEST_SOLID ||
      padding > line.size() || (padding > 0 && free_bits != 0) ||
      (freedom.crossed != 0 && (padding == 0 || freedom.crossed < line.size() - padding ||
                                freedom.crossed >= line.size()))) {
    std::abort();  // a caller's bug
  }
  // The shown bytes; free bytes after them are planned once these are.
  const auto n = static_cast<std::int32_t>(line.size() - padding);
  const auto size = line.size() + 1;
  e.cost.resize(size);
  if (choices) e.last.resize(size);
  std::int32_t* const cost = e.cost.data();
  // The pattern runs' starts, one window for each residue of j modulo P, keyed by cost.
  std::array<least_start, P> runs{};
  const std::uint8_t* const bytes = line.data();
  cost[0] = 0;
  std::int32_t last_break = -1;  // the last x (>= P) whose byte differs from the one P before
  std::int32_t residue = 0;      // j % P
  // cost[j - 1], kept in a register: each step needs the one before, so a store and a load
  // between them would lie on the path that every step waits for.
  std::int32_t previous = 0;
  // In a solid run of at most QUIET_RUN bytes, at the steps from the one that adds its Pth
  // byte to its end, no pattern run is the least cost: one reaching in from before the run
  // would have to repeat the byte before it, and one inside it is never cheaper than solid
  // runs of the same bytes (ceil(length / 127) <= 2 + P). Nor does a later step use the
  // starts those steps would store, since no pattern from them repeats across the run's end.
  // So those steps leave the pattern windows alone.
  constexpr std::int32_t QUIET_RUN = LONGEST_SOLID * (2 + P);
  std::int32_t quiet_from = INT32_MAX, quiet_to = -1;  // the steps j of such a run
  // The bit strings' starts k (the last 255) keyed by cost[k] - k, and the current solid
  // run's (the last 127 of them) by cost[k], as the pattern runs' are.
  least_start bits, solid;
  const auto solid_key = [cost](std::int32_t k) { return cost[k]; };
  for (std::int32_t j = 1; j <= n; ++j) {
    residue = residue == P - 1 ? 0 : residue + 1;
    const std::int32_t x = j - 1;  // the byte this step adds
    add_start<1>(bits, x, previous - x, j - LONGEST_BITS,
                 [cost](std::int32_t k) { return cost[k] - k; });
    std::int32_t best = bits.key + j + 2;
    std::uint8_t kind = BITS;
    std::int32_t from = bits.from;

    const std::uint8_t byte = bytes[x];
    if (byte == 0x00 || byte == 0xFF) {
      if (x == 0 || bytes[x - 1] != byte) {
        solid = least_start{};
        std::int32_t end = j;
        // Eight bytes at a time: a word of eight equal bytes is the same in either byte order.
        const std::uint64_t eight = 0x0101010101010101ull * byte;
        for (std::uint64_t word; end + 8 <= n; end += 8) {
          std::memcpy(&word, bytes + end, 8);
          if (word != eight) break;
        }
        while (end < n && bytes[end] == byte) ++end;
        if (end - x <= QUIET_RUN) {
          quiet_from = x + P;
          quiet_to = end;
        }
      }
      add_start<1>(solid, x, previous, j - LONGEST_SOLID, solid_key);
      if (solid.key + 1 < best) {
        best = solid.key + 1;
        kind = SOLID;
        from = solid.from;
      }
    }

    if (x >= P && byte != bytes[x - P]) last_break = x;
    // A single copy costs what a bit string of the same bytes costs: only two or more count.
    // A start before `first` never becomes valid again, so is never stored.
    const std::int32_t first = std::max(last_break - P + 1, j - MOST_COPIES * P);
    if (j - 2 * P >= first && j >= 2 * P && (j < quiet_from || j > quiet_to)) {
      least_start& q = runs[static_cast<std::size_t>(residue)];
      add_start<P>(q, j - 2 * P, cost[j - 2 * P], first, solid_key);
      if (q.key + 2 + P < best) {
        best = q.key + 2 + P;
        kind = PATTERN;
        from = q.from;
      }
    }
    cost[j] = best;
    previous = best;
    if (choices) e.last[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(from) << 2 | kind;
  }
  if (padding > 0) {
    return plan_padding<choices, P>(e, line, n, static_cast<std::int32_t>(freedom.crossed));
  }
  if (free_bits == 0 || n == 0) return cost[n];

  // The last byte as any byte with its shown bits. Only the last record covers it, so the costs
  // before it stand; that record changes where a solid run or a pattern run through the byte's
  // shown bits is shorter than the one chosen for the byte as given.
  const std::int32_t x = n - 1;
  const auto shown = static_cast<std::uint8_t>(0xFF << free_bits);
  const std::uint8_t final_byte = bytes[x];
  std::int32_t best = cost[n];
  const std::int32_t as_given = best;
  std::uint32_t last = 0;  // the record that takes the last one's place where best < as_given
  // A solid run of the 00 or FF whose bits the last byte shows, where it is not that byte.
  const std::uint8_t solid_byte = (final_byte & shown) == 0       ? std::uint8_t{0x00}
                                  : (final_byte & shown) == shown ? std::uint8_t{0xFF}
                                                                  : final_byte;
  if (solid_byte != final_byte) {
    std::int32_t c = cost[x] + 1, from = x;
    if (x > 0 && bytes[x - 1] == solid_byte) {  // the window holds the run before it
      add_start<1>(solid, x, cost[x], n - LONGEST_SOLID, solid_key);
      c = solid.key + 1;
      from = solid.from;
    }
    if (c < best) {
      best = c;
      last = static_cast<std::uint32_t>(from) << 2 | SOLID;
    }
  }
  // A pattern run whose last copy differs from the one before only in the pad bits: every
  // start of two or more copies tried in turn, not through the windows (the quiet steps left
  // out starts that it may need); the stretch the copies repeat over bounds the work.
  if (x >= P && final_byte != bytes[x - P] && ((final_byte ^ bytes[x - P]) & shown) == 0) {
    std::int32_t least = INT32_MAX, from = 0;
    for (std::int32_t c = 2, s = n - 2 * P; c <= MOST_COPIES && s >= 0; ++c, s -= P) {
      const std::int32_t to = c == 2 ? x : s + 2 * P;  // the last byte is already compared
      if (!std::equal(bytes + s + P, bytes + to, bytes + s)) break;
      if (cost[s] < least) {
        least = cost[s];
        from = s;
      }
    }
    if (least != INT32_MAX && least + 2 + P < best) {
      best = least + 2 + P;
      last = static_cast<std::uint32_t>(from) << 2 | PATTERN;
    }
  }
  cost[n] = best;
  if (choices && best < as_given) e.last[static_cast<std::size_t>(n)] = last;
  return best;
}

template <bool choices>
std::int32_t plan_with(line_encoder& e, std::span<const std::uint8_t> line,
                       const line_freedom& freedom, int pattern_length) {
  switch (pattern_length) {
    case 1:
      return plan<choices, 1>(e, line, freedom);
    case 2:
      return plan<choices, 2>(e, line, freedom);
    case 3:
      return plan<choices, 3>(e, line, freedom);
    case 4:
      return plan<choices, 4>(e, line, freedom);
    case 5:
      return plan<choices, 5>(e, line, freedom);
    case 6:
      return plan<choices, 6>(e, line, freedom);
    case 7:
      return plan<choices, 7>(e, line, freedom);
    case 8:
      return plan<choices, 8>(e, line, freedom);
    default:
      std::abort();  // a caller's bug
  }
}

}  // namespace

std::size_t encoded_size(line_encoder& encoder, std::span<const std::uint8_t> line,
                         const line_freedom& freedom, int pattern_length) {
  return static_cast<std::size_t>(plan_with<false>(encoder, line, freedom, pattern_length));
}

void encode_plane_line(line_encoder& encoder, std::span<const std::uint8_t> line,
                       const line_freedom& freedom, int pattern_length,
                       std::vector<std::uint8_t>& out, record_bytes& counts) {
  const auto p = static_cast<std::size_t>(pattern_length);
  plan_with<true>(encoder, line, freedom, pattern_length);
  // The records from the end back; written front to back.
  std::vector<std::uint32_t>& ends = encoder.ends;
  ends.clear();
  for (std::size_t j = line.size(); j > 0; j = encoder.last[j] >> 2)
    ends.push_back(static_cast<std::uint32_t>(j));
  std::reverse(ends.begin(), ends.end());
  for (const std::uint32_t j : ends) {
    const std::size_t i = encoder.last[j] >> 2, length = j - i;
    switch (encoder.last[j] & 3) {
      case SOLID:  // of FF where its first byte's first bit is set, the last byte's included
        out.push_back(static_cast<std::uint8_t>((line[i] & 0x80) | length));
        counts.solid += 1;
        break;
      case PATTERN:
        out.push_back(0x00);
        out.push_back(static_cast<std::uint8_t>(length / p));
        out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(i),
                   line.begin() + static_cast<std::ptrdiff_t>(i + p));
        counts.pattern += 2 + p;
        break;
      default:
        out.push_back(0x80);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(i),
                   line.begin() + static_cast<std::ptrdiff_t>(j));
        counts.bits += 2 + length;
        break;
    }
  }
}

void encode_repeat(int count, std::vector<std::uint8_t>& out, record_bytes& counts) {
  if (count < 2 || count > 255) std::abort();  // a caller's bug
  for (const int byte : {0x00, 0x00, 0xFF, count}) out.push_back(static_cast<std::uint8_t>(byte));
  counts.repeat += 4;
}
