// Colour reduction of a 24-bit picture to 8-bit indices: an exact palette
// when the picture has few enough colours, else a median cut weighted by
// luminance with nearest-colour mapping (no dithering).
#include "tal/motif.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns RGB triples into one palette index per pixel, with Conv24to8 as the entry. It first lets
// quick_check look for an exact palette and falls back to quantizeMedianCut, which counts colours
// in a hash table, splits them with median_cut and maps each pixel to the nearest chosen colour.
// The histogram and the mapping cache share one node type and hash. The two reducers signal
// success with opposite values: quick_check with 1, quantizeMedianCut with 0.
constexpr int kHashSize = 6553;
constexpr int kMaxHistColours = 32767;

struct HistEntry {
  int r, g, b;
  long count;
};

struct HashNode {
  int r, g, b;
  long value;  // count (histogram) or index (mapping cache)
  HashNode *next;
};

// With samples up to 255 the sum is at most 22961985, so it fits an int and the remainder is a
// valid bucket.
int hash_of(int r, int g, int b) { return (r * 33023 + g * 30013 + b * 27011) % kHashSize; }

// The reference moves each bucket head forward, so the table ends up with null heads and no
// dangling pointers.
void free_hash(std::vector<HashNode *> &table) {
  for (HashNode *&head : table) {
    while (head) {
      HashNode *n = head->next;
      delete head;
      head = n;
    }
  }
}

// Counts the distinct colours; false when more than 32768 would be needed.
bool count_colours(const std::vector<uint8_t> &px, std::vector<HashNode *> &table, int *count) {
  table.assign(kHashSize, nullptr);
  *count = 0;
  for (size_t i = 0; i < px.size(); i += 3) {
    int r = px[i], g = px[i + 1], b = px[i + 2];
    int h = hash_of(r, g, b);
    HashNode *n = table[h];
    while (n && !(n->r == r && n->g == g && n->b == b)) n = n->next;
    if (n) {
      ++n->value;
      continue;
    }
    // Tested before the insert: the 32768th colour still sees a count of 32767 and goes in, the
    // next new one fails.
    if (*count > kMaxHistColours) {
      // The caller retries with the same table, and assign() would drop these nodes without
      // deleting them.
      free_hash(table);
      return false;
    }
    table[h] = new HashNode{r, g, b, 1, table[h]};
    ++*count;
  }
  return true;
}

// A run of neighbouring histogram entries. Sorting stays inside one run, so the positions held by
// the other boxes remain valid.
struct Box {
  int first, colours;
  long pixels;
};

std::vector<HistEntry> median_cut(std::vector<HistEntry> &hist, long total, int want, int maxval) {
  std::vector<Box> boxes;
  boxes.push_back({0, static_cast<int>(hist.size()), total});
  while (static_cast<int>(boxes.size()) < want) {
    int bi = -1;
    // Boxes are kept in falling order of pixels, so the first with two or more colours is the most
    // populated one that can be split.
    for (size_t k = 0; k < boxes.size(); ++k)
      if (boxes[k].colours > 1) {
        bi = static_cast<int>(k);
        break;
      }
    if (bi < 0) break;
    Box &box = boxes[bi];
    int rmin = 255, rmax = 0, gmin = 255, gmax = 0, bmin = 255, bmax = 0;
    for (int i = box.first; i < box.first + box.colours; ++i) {
      rmin = std::min(rmin, hist[i].r);
      rmax = std::max(rmax, hist[i].r);
      gmin = std::min(gmin, hist[i].g);
      gmax = std::max(gmax, hist[i].g);
      bmin = std::min(bmin, hist[i].b);
      bmax = std::max(bmax, hist[i].b);
    }
    // The weights are 256ths: a red range of 100 gives 7700 and a green range of 60 gives 9000, so
    // green becomes the sort key.
    long R = (rmax - rmin) * 77L, G = (gmax - gmin) * 150L, B = (bmax - bmin) * 29L;
    auto begin = hist.begin() + box.first, end = begin + box.colours;
    if (R >= G && R >= B)
      std::sort(begin, end, [](const HistEntry &a, const HistEntry &b) { return a.r < b.r; });
    else if (G < B)
      std::sort(begin, end, [](const HistEntry &a, const HistEntry &b) { return a.b < b.b; });
    else
      std::sort(begin, end, [](const HistEntry &a, const HistEntry &b) { return a.g < b.g; });
    long lower = hist[box.first].count;
    int j = 1;
    long half = box.pixels / 2;
    // Counts 2, 3, 4 and 1 have a half of 5, so the cut falls after the second entry. Stopping at
    // colours - 1 leaves an entry for the upper box.
    while (j < box.colours - 1 && lower < half) {
      lower += hist[box.first + j].count;
      ++j;
    }
    // Computed before box shrinks, because it needs the old sizes. The push_back may move the
    // vector, so box must not be used after it.
    Box nb{box.first + j, box.colours - j, box.pixels - lower};
    box.colours = j;
    box.pixels = lower;
    boxes.push_back(nb);
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) { return a.pixels > b.pixels; });
  }
  std::vector<HistEntry> chosen;
  for (const Box &box : boxes) {
    long long sr = 0, sg = 0, sb = 0;
    for (int i = box.first; i < box.first + box.colours; ++i) {
      sr += static_cast<long long>(hist[i].r) * hist[i].count;
      sg += static_cast<long long>(hist[i].g) * hist[i].count;
      sb += static_cast<long long>(hist[i].b) * hist[i].count;
    }
    long p = box.pixels > 0 ? box.pixels : 1;
    // Mean weighted by count and rounded down: red 10 three times and 20 once gives 50 / 4 = 12.
    int r = static_cast<int>(std::min<long long>(sr / p, maxval));
    int g = static_cast<int>(std::min<long long>(sg / p, maxval));
    int b = static_cast<int>(std::min<long long>(sb / p, maxval));
    chosen.push_back({r, g, b, box.pixels});
  }
  return chosen;
}

}  // namespace

// Collects the distinct colours in a sorted array, then looks up each pixel's position as its
// index. On 0 (too many colours) the output buffers are still untouched.
int quick_check(const uint8_t *pic24, int w, int h, uint8_t *pic8, uint8_t *rmap, uint8_t *gmap, uint8_t *bmap,
                int ncolors) {
  int limit = ncolors > 256 ? 256 : ncolors;
  uint32_t colours[256];
  int n = 0;
  size_t count = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *p = pic24 + i * 3;
    uint32_t c = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    int lo = 0, hi = n - 1;
    bool found = false;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      if (colours[mid] == c) {
        found = true;
        break;
      }
      if (colours[mid] < c)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    if (found) continue;
    if (n >= limit) return 0;
    // A failed search leaves lo at the insert position: for 20 in {10, 30} lo ends at 1, and 30
    // moves up one slot.
    memmove(colours + lo + 1, colours + lo, static_cast<size_t>(n - lo) * sizeof(uint32_t));
    colours[lo] = c;
    ++n;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *p = pic24 + i * 3;
    uint32_t c = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    const uint32_t *hit = std::lower_bound(colours, colours + n, c);
    if (hit == colours + n || *hit != c) {
      fprintf(stderr, "quick_check:  impossible situation!\n");
      exit(1);
    }
    pic8[i] = static_cast<uint8_t>(hit - colours);
  }
  for (int i = 0; i < n; ++i) {
    rmap[i] = static_cast<uint8_t>(colours[i] >> 16);
    gmap[i] = static_cast<uint8_t>(colours[i] >> 8);
    bmap[i] = static_cast<uint8_t>(colours[i]);
  }
  return 1;
}

int quantizeMedianCut(const uint8_t *pic24, int w, int h, uint8_t *pic8, uint8_t *rmap, uint8_t *gmap, uint8_t *bmap,
                      int ncolors) {
  size_t count = static_cast<size_t>(w) * h;
  std::vector<uint8_t> px(pic24, pic24 + count * 3);
  int maxval = 255;
  std::vector<HashNode *> table;
  int distinct = 0;
  // Each failure coarsens the samples, from 255 to 127, 63 and 31. At 31 there are at most 32 * 32
  // * 32 = 32768 colours, which count_colours accepts, so the loop ends.
  while (!count_colours(px, table, &distinct)) {
    int newmax = maxval / 2;
    for (uint8_t &c : px) c = static_cast<uint8_t>(c * newmax / maxval);
    maxval = newmax;
  }
  std::vector<HistEntry> hist;
  hist.reserve(static_cast<size_t>(distinct));
  for (HashNode *head : table)
    for (HashNode *n = head; n; n = n->next) hist.push_back({n->r, n->g, n->b, n->value});
  free_hash(table);
  std::vector<HistEntry> chosen = median_cut(hist, static_cast<long>(count), ncolors, maxval);
  std::vector<HashNode *> cache(kHashSize, nullptr);
  for (size_t i = 0; i < count; ++i) {
    int r = px[i * 3], g = px[i * 3 + 1], b = px[i * 3 + 2];
    int hsh = hash_of(r, g, b);
    HashNode *n = cache[hsh];
    while (n && !(n->r == r && n->g == g && n->b == b)) n = n->next;
    if (!n) {
      // Larger than the greatest possible distance, 3 * 255 * 255 = 195075. On a tie the lower
      // index wins.
      long best = 2000000000L;
      int bestIndex = 0;
      for (size_t k = 0; k < chosen.size(); ++k) {
        long dr = r - chosen[k].r, dg = g - chosen[k].g, db = b - chosen[k].b;
        long d = dr * dr + dg * dg + db * db;
        if (d < best) {
          best = d;
          bestIndex = static_cast<int>(k);
        }
      }
      n = new HashNode{r, g, b, bestIndex, cache[hsh]};
      cache[hsh] = n;
    }
    pic8[i] = static_cast<uint8_t>(n->value);
  }
  free_hash(cache);
  for (size_t k = 0; k < chosen.size(); ++k) {
    // Stretches the coarsened range back to 0..255: with maxval 31, 31 becomes 255 and 15 becomes
    // 123.
    rmap[k] = static_cast<uint8_t>(chosen[k].r * 255 / maxval);
    gmap[k] = static_cast<uint8_t>(chosen[k].g * 255 / maxval);
    bmap[k] = static_cast<uint8_t>(chosen[k].b * 255 / maxval);
  }
  return 0;
}

// The caller releases the result with free(). Null means no picture or no memory, and the palette
// is then left unwritten.
uint8_t *Conv24to8(const uint8_t *pic24, int w, int h, int ncolors, uint8_t palette[256][4]) {
  if (!pic24) return nullptr;
  if (ncolors <= 0) ncolors = 255;
  if (ncolors > 256) ncolors = 256;
  size_t count = static_cast<size_t>(w) * h;
  uint8_t *pic8 = static_cast<uint8_t *>(malloc(count ? count : 1));
  if (!pic8) {
    fprintf(stderr, " Conv24to8() - failed to allocate 'pic8'\n");
    return nullptr;
  }
  uint8_t rmap[256] = {}, gmap[256] = {}, bmap[256] = {};
  if (!quick_check(pic24, w, h, pic8, rmap, gmap, bmap, ncolors)) {
    if (quantizeMedianCut(pic24, w, h, pic8, rmap, gmap, bmap, ncolors) != 0) {
      free(pic8);
      return nullptr;
    }
  }
  memset(palette, 0, 256 * 4);
  for (int i = 0; i < 256; ++i) {
    palette[i][0] = rmap[i];
    palette[i][1] = gmap[i];
    palette[i][2] = bmap[i];
  }
  return pic8;
}
