/*
 * Text is drawn by rendering each character to a coverage cell, colouring that into a small glyph
 * bitmap kept in a fixed cache, and blending the bitmaps into a locked texture. DrawText gathers
 * glyphs in batches no larger than the cache, taking each from Lookup or Build and moving it to
 * the recently used end, then Blit locks the texture once per batch. The cell, the pixel block and
 * the links are shared by these steps, so drawing holds the font's recursive mutex from start to
 * end. Create must have succeeded before anything is drawn.
 */
#include "render/font.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace tovrik {

std::array<CFont, kFontCount> g_Fonts;

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

inline uint32_t Channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

// The plain style keeps no effect colour, so its glyphs are shared whatever
// effect colour the caller passes.
inline uint32_t KeyEffect(int32_t style, uint32_t effectColour) {
  return style == kGlyphPlain ? 0 : effectColour;
}

inline bool ValidStyle(int32_t style) { return style >= kGlyphPlain && style <= kGlyphOutline; }

// The pixel rules, inlined where glyphs are built and blitted.
inline uint32_t Map(uint32_t coverage, uint32_t colour) {
  // The OR forces alpha to 255, so whatever alpha the caller's colour carries is ignored. Coverage
  // above 255 counts as full.
  if (coverage >= 255) return colour | kOpaque;
  if (coverage == 0) return 0;
  return coverage << 24 | (colour & 0xFFFFFFu);
}

// Text at t = 128 with channel 255 over effect coverage 255 with channel 0 gives 128 x 256 x 255
// >> 16 = 127 and alpha 255. The weighted sum shifted down never exceeds 255 for coverage up to
// 255, so a channel cannot spill into its neighbour.
inline uint32_t Compose(uint32_t t, uint32_t e, uint32_t colour, uint32_t effectColour) {
  if (t >= 255) return colour | kOpaque;
  if (t == 0) return Map(e, effectColour);
  const uint32_t k = e * (255 - t);
  uint32_t out = std::max(t, e) << 24;
  for (int shift : {16, 8, 0})
    out |= ((t * 256 * Channel(colour, shift) + k * Channel(effectColour, shift)) >> 16) << shift;
  return out;
}

// x / 255 for x up to 255 x 255.
inline uint32_t Div255(uint32_t x) { return (x * 0x8081u) >> 23; }

// On a B, G, R, A pixel read and written whole.
inline void Blend(uint32_t s, uint8_t* p) {
  const uint32_t a = s >> 24;
  if (a == 0) return;
  uint32_t d = s;
  // A half-transparent pixel mixes with what is there: with a = 128, a source channel of 255 over
  // 0 becomes 128, and a stored alpha of 200 becomes min(255, 328) = 255. An opaque pixel skips
  // the read and is copied as it is.
  if (a != 255) {
    std::memcpy(&d, p, 4);
    uint32_t out = std::min<uint32_t>(255, (d >> 24) + a) << 24;
    for (int shift : {16, 8, 0})
      out |= Div255(Channel(s, shift) * a + Channel(d, shift) * (255 - a)) << shift;
    d = out;
  }
  std::memcpy(p, &d, 4);
}

// The coverage cell, 0 outside it.
class Coverage {
 public:
  Coverage(const uint8_t* cell, int32_t side) : cell_(cell), side_(side) {}
  uint32_t operator()(int32_t r, int32_t c) const {
    // The zero outside the cell lets the shadow and outline builders ask for neighbours beyond its
    // edge without bounds checks of their own.
    return (r >= 0 && r < side_ && c >= 0 && c < side_) ? cell_[size_t(r) * size_t(side_) + size_t(c)] : 0;
  }

 private:
  const uint8_t* cell_;
  int32_t side_;
};

// The glyph of each style from the coverage C, for a glyph box of w x h.
void BuildPlain(const Coverage& C, int32_t w, int32_t h, uint32_t colour, uint32_t* out) {
  // The glyph box begins at row 1, column 1 of the cell, hence the added ones.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) *out++ = Map(C(1 + y, 1 + x), colour);
}

// The text t(y, x) = C(1 + y, 1 + x) over its shadow v(y, x) = C(y - 1,
// x - 1), in a box two pixels wider and taller.
void BuildShadow(const Coverage& C, int32_t w, int32_t h, uint32_t colour, uint32_t effect, uint32_t* out) {
  for (int32_t y = 0; y < h + 2; ++y)
    for (int32_t x = 0; x < w + 2; ++x) {
      const uint32_t t = C(1 + y, 1 + x), v = C(y - 1, x - 1);
      // With h = 20, rows 0 and 1 hold text alone because the shadow has not begun, rows 2 to 19
      // mix both, and rows 20 and 21 hold shadow alone, with their first two columns empty.
      if (y < 2)
        *out++ = x < w ? Map(t, colour) : 0;
      else if (y < h)
        *out++ = Compose(t, v, colour, effect);
      else
        *out++ = x < 2 ? 0 : Map(v, effect);
    }
}

// The text over its four-neighbour dilation, in a box with a one-pixel
// border.
void BuildOutline(const Coverage& C, int32_t w, int32_t h, uint32_t colour, uint32_t effect, uint32_t* out) {
  for (int32_t y = 0; y < h + 2; ++y)
    for (int32_t x = 0; x < w + 2; ++x) {
      const bool inX = x >= 1 && x <= w, inY = y >= 1 && y <= h;
      const uint32_t t = inX && inY ? C(1 + y, 1 + x) : 0;
      // Starting from t keeps m at least as large as the text coverage, and Compose takes the
      // larger one as alpha. The four corner pixels of the box are in neither range, so they stay
      // transparent.
      uint32_t m = t;
      if (inX) {
        if (y < h) m = std::max(m, C(2 + y, 1 + x));
        if (y > 1) m = std::max(m, C(y, 1 + x));
      }
      if (inY) {
        if (x < w) m = std::max(m, C(1 + y, 2 + x));
        if (x > 1) m = std::max(m, C(1 + y, x));
      }
      *out++ = Compose(t, m, colour, effect);
    }
}

class EngineFontSet : public IFontSet {
 public:
  void DrawText(int32_t font, TextureRecord& target, const char16_t* text, int32_t x, int32_t y,
                uint32_t colour, int32_t style, uint32_t effectColour) override {
    if (font >= 0 && font < kFontCount)
      g_Fonts[size_t(font)].DrawText(target, text, x, y, colour, style, effectColour);
  }
};

}  // namespace

uint32_t MapCoverage(uint32_t coverage, uint32_t colour) { return Map(coverage, colour); }
uint32_t ComposeCoverage(uint32_t t, uint32_t e, uint32_t colour, uint32_t effectColour) {
  return Compose(t, e, colour, effectColour);
}
void BlendGlyphPixel(uint32_t s, uint8_t* d) { Blend(s, d); }

int32_t EstimateTextWidth(const char16_t* text, int32_t count, int32_t size) {
  if (!text) return 0;
  int64_t width = 0;
  // The sum is 64-bit and clamped at the end, so a long text cannot wrap. At size 23 one Latin
  // letter and one kanji give 12 + 23 = 35. A negative count measures nothing.
  for (int32_t i = 0; text[i] && (count == 0 || i < count); ++i) width += EstimateCharWidth(text[i], size);
  return int32_t(
      std::clamp<int64_t>(width, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

IFontSet& EngineFonts() {
  // Built at the first call and without members, so one instance can serve several threads; the
  // locking happens in each CFont.
  static EngineFontSet set;
  return set;
}

// --- CFont ---

struct CFont::Queued {
  // Points into cache_, so it is valid only until Build reuses that entry.
  const GlyphCacheEntry* entry;
  // 64 bits, so a long run of advances cannot overflow the pen.
  int64_t x;
};

// The pixel block comes from calloc, so it must go back through free and not delete.
void CFont::FreeDeleter::operator()(void* p) const { std::free(p); }

// Links the list before first use; without a block the entries' pixel pointers stay null.
CFont::CFont() { ResetCache(); }
CFont::~CFont() { Release(); }

int CFont::Create(std::u16string_view face, int32_t size) {
  CMutexLock lock(mutex_);
  // The mutex is recursive, so Release can lock it again. The face name and size are set
  // afterwards and survive a failed Create; IsCreated goes by the block alone.
  Release();
  faceName_ = face;
  size_ = size;
  if (size <= 0 || !face_.Open(face, size)) return fontresult::kNoFace;
  const uint64_t side = uint64_t(face_.CellSide());
  const uint64_t cellBytes = side * side;
  cell_.reset(new (std::nothrow) uint8_t[cellBytes]);
  if (!cell_) {
    Release();
    return fontresult::kNoCell;
  }
  // 64-bit sizes: a huge font fails here instead of wrapping.
  if (cellBytes <= std::numeric_limits<size_t>::max() / (kGlyphCacheSize * 4u))
    block_.reset(static_cast<uint32_t*>(std::calloc(cellBytes * kGlyphCacheSize, 4)));
  // Catches both a size too large to request and a calloc that failed. With a cell side of 32 the
  // block is 32 x 32 x 100 x 4 = 409600 bytes.
  if (!block_) {
    Release();
    return fontresult::kNoPixelBlock;
  }
  blockBytes_ = cellBytes * kGlyphCacheSize * 4;
  // Has to follow the allocation: it points each entry at its own part of the new block.
  ResetCache();
  return fontresult::kOk;
}

void CFont::Release() {
  CMutexLock lock(mutex_);
  face_.Close();
  cell_.reset();
  block_.reset();
  blockBytes_ = 0;
  // Runs after block_ is gone, so the entries lose their pointers into the freed memory and the
  // closed face is not asked for its cell side.
  ResetCache();
}

bool CFont::IsCreated() const {
  CMutexLock lock(mutex_);
  return block_ != nullptr;
}
int32_t CFont::CellSide() const {
  CMutexLock lock(mutex_);
  return block_ ? face_.CellSide() : 0;
}
uint64_t CFont::PixelBlockBytes() const {
  CMutexLock lock(mutex_);
  return blockBytes_;
}
bool CFont::HasNamedFace() const {
  CMutexLock lock(mutex_);
  return face_.HasNamedFamily();
}

// Entry i owns the fixed stretch of the block starting at i x side x side pixels, which is never
// moved or resized; only the links change as glyphs age. The fresh list runs 0 to 99, with -1
// marking both ends. Apart from the constructor, callers hold the mutex.
void CFont::ResetCache() {
  const size_t cellPixels = block_ ? size_t(face_.CellSide()) * size_t(face_.CellSide()) : 0;
  for (int32_t i = 0; i < kGlyphCacheSize; ++i) {
    cache_[size_t(i)] = GlyphCacheEntry{};
    cache_[size_t(i)].pixels = block_ ? block_.get() + size_t(i) * cellPixels : nullptr;
    prev_[size_t(i)] = int8_t(i - 1);
    next_[size_t(i)] = int8_t(i + 1 < kGlyphCacheSize ? i + 1 : -1);
  }
  front_ = 0;
  back_ = kGlyphCacheSize - 1;
}

void CFont::EmptyCache() {
  CMutexLock lock(mutex_);
  ResetCache();
}

void CFont::MoveToBack(int32_t i) {
  // The last entry has no successor, and the unlinking below would index with -1.
  if (i == back_) return;
  // Unlinks i by joining its neighbours, then appends it. Moving 5 out of 4, 5, 6 links 4 to 6 and
  // puts 5 behind the old back entry.
  const int8_t p = prev_[size_t(i)], n = next_[size_t(i)];
  if (p >= 0)
    next_[size_t(p)] = n;
  else
    front_ = n;
  prev_[size_t(n)] = p;  // n exists: i is not the back
  prev_[size_t(i)] = int8_t(back_);
  next_[size_t(i)] = -1;
  next_[size_t(back_)] = int8_t(i);
  back_ = i;
}

GlyphCacheEntry* CFont::Lookup(char16_t c, uint32_t colour, uint32_t effectColour, int32_t style) {
  // A plain scan of the 100 entries. Unused ones hold character 0, which callers never look up.
  for (GlyphCacheEntry& e : cache_)
    if (e.character == c && e.colour == colour && e.effectColour == effectColour && e.style == style)
      return &e;
  return nullptr;
}

const GlyphCacheEntry* CFont::FindGlyph(char16_t c, uint32_t colour, int32_t style, uint32_t effectColour) {
  CMutexLock lock(mutex_);
  // Character 0 with colour 0 in the plain style would match an unused entry.
  if (c == 0) return nullptr;
  return Lookup(c, colour, KeyEffect(style, effectColour), style);
}

GlyphCacheEntry* CFont::Build(char16_t c, uint32_t colour, uint32_t effectColour, int32_t style,
                              int32_t& cx) {
  // Overwrites the least recently used entry but leaves it at the front. The caller must move it
  // to the back, or the next Build would replace it.
  GlyphCacheEntry& e = cache_[size_t(front_)];
  cx = face_.Render(c, cell_.get());
  const Coverage C(cell_.get(), face_.CellSide());
  // Limiting the width to the font size keeps a glyph with its two extra pixels inside the entry's
  // share of the block. cx itself goes back unlimited, since the pen needs the true advance.
  const int32_t w = std::min(cx, size_), h = size_;
  e.character = c;
  e.colour = colour;
  e.effectColour = effectColour;
  e.style = style;
  if (style == kGlyphPlain) {
    e.width = w;
    e.height = h;
    BuildPlain(C, w, h, colour, e.pixels);
  } else {
    e.width = w + 2;
    e.height = h + 2;
    if (style == kGlyphShadow)
      BuildShadow(C, w, h, colour, effectColour, e.pixels);
    else
      BuildOutline(C, w, h, colour, effectColour, e.pixels);
  }
  return &e;
}

void CFont::DrawText(TextureRecord& target, const char16_t* text, int32_t x, int32_t y, uint32_t colour,
                     int32_t style, uint32_t effectColour) {
  CMutexLock lock(mutex_);
  // IsCreated locks the same mutex again, which its recursion allows.
  if (!text || !*text || !IsCreated()) return;
  gfx::Texture* tex = target.texture.get();
  // Blending works on 4-byte pixels, so the record and the texture itself must both have that
  // format.
  if (!tex || target.format != gfx::Format::kA8R8G8B8 || tex->GetFormat() != gfx::Format::kA8R8G8B8) return;
  const int64_t right = tex->Width();
  const uint32_t effect = KeyEffect(style, effectColour);
  // At most as many glyphs as the cache holds, so that no queued glyph is
  // evicted before it is drawn.
  Queued queue[kGlyphCacheSize];
  int64_t pen = x;
  bool last = false;
  while (*text && !last) {
    int32_t n = 0;
    while (*text && n < kGlyphCacheSize) {
      const char16_t c = *text++;
      int32_t cx = 0;
      // Characters that draw nothing take no cache entry and no place in the queue, but still move
      // the pen.
      if (IsWhitespace(c) || !ValidStyle(style)) {
        cx = face_.Advance(c);
      } else {
        GlyphCacheEntry* e = Lookup(c, colour, effect, style);
        if (e)
          cx = face_.Advance(c);
        else
          e = Build(c, colour, effect, style, cx);
        // A queued glyph goes to the back at once, so later builds of the same batch take entries
        // that are not queued. A repeated character queues the same entry again at another
        // position.
        MoveToBack(int32_t(e - cache_.data()));
        queue[n++] = {e, pen};
      }
      pen += cx;
      // Tested after queueing, so a glyph crossing the edge is still drawn, clipped. On a texture
      // 100 wide, a glyph at 90 with advance 24 is queued and the pen at 114 ends the text.
      if (pen >= right) {
        last = true;
        break;
      }
    }
    // A texture that cannot be locked takes none of the rest.
    if (n > 0 && !Blit(*tex, queue, n, y)) return;
  }
}

bool CFont::Blit(gfx::Texture& tex, const Queued* queue, int32_t count, int32_t y) {
  const int64_t W = tex.Width(), H = tex.Height();
  // A glyph's top-left (gx, gy) and the part of it inside the texture.
  struct Placed {
    int64_t gx, gy, left, top, right, bottom;
    bool Empty() const { return left >= right || top >= bottom; }
  };
  auto place = [&](const Queued& q) {
    // An outlined glyph moves up and left by its border.
    const int64_t shift = q.entry->style == kGlyphOutline ? 1 : 0;
    const int64_t gx = q.x - shift, gy = int64_t(y) - shift;
    return Placed{gx,
                  gy,
                  std::max<int64_t>(gx, 0),
                  std::max<int64_t>(gy, 0),
                  std::min(gx + q.entry->width, W),
                  std::min(gy + q.entry->height, H)};
  };
  // The first pass joins the visible parts of the batch into one rectangle, so a single lock
  // covers the glyphs drawn in the second.
  gfx::Rect dirty{};
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    const Placed p = place(queue[i]);
    if (p.Empty()) continue;
    const gfx::Rect r{int32_t(p.left), int32_t(p.top), int32_t(p.right), int32_t(p.bottom)};
    dirty = any ? gfx::Rect{std::min(dirty.left, r.left), std::min(dirty.top, r.top),
                            std::max(dirty.right, r.right), std::max(dirty.bottom, r.bottom)}
                : r;
    any = true;
  }
  // Nothing visible counts as success: a text starting far left of the texture may reach it in a
  // later batch.
  if (!any) return true;
  gfx::LockedRect lr;
  if (!tex.Lock(lr, &dirty)) return false;
  for (int32_t i = 0; i < count; ++i) {
    const GlyphCacheEntry& e = *queue[i].entry;
    const Placed p = place(queue[i]);
    for (int64_t ty = p.top; ty < p.bottom; ++ty) {
      // Skips the clipped rows and columns of the glyph: at gx = -3 each row starts at its fourth
      // pixel. The target address counts from the texture's corner, not from the dirty
      // rectangle's.
      const uint32_t* src = e.pixels + (ty - p.gy) * e.width + (p.left - p.gx);
      uint8_t* dst = lr.bits + ty * lr.pitch + p.left * 4;
      for (int64_t tx = p.left; tx < p.right; ++tx, dst += 4) Blend(*src++, dst);
    }
  }
  tex.Unlock();
  return true;
}

}  // namespace tovrik
