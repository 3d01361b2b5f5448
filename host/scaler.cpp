#include "host/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace host {

namespace {

// (1 - w/256) * a + w/256 * b on each of the four channels.
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, unsigned w) {
    const unsigned v = 256 - w;
    const std::uint32_t rb = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const std::uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    return rb | (ag << 8);
}

}  // namespace

std::vector<Scaler::Tap> Scaler::taps(int src, int dest, int prescale, bool linear) {
    std::vector<Tap> t(std::size_t(std::max(dest, 0)));
    for (int i = 0; i < dest; ++i) {
        if (!linear) {
            const int a = std::min(src - 1, int((std::int64_t(2 * i + 1) * src) / (2 * std::int64_t(dest))));
            t[std::size_t(i)] = {a, a, 0};
            continue;
        }
        // The centre of output pixel i in the upscaled picture's pixels.
        const int up = src * prescale;
        double u = (i + 0.5) * double(up) / double(dest) - 0.5;
        u = std::clamp(u, 0.0, double(up - 1));
        const int i0 = int(std::floor(u));
        const int i1 = std::min(i0 + 1, up - 1);
        const int a = i0 / prescale, b = i1 / prescale;
        const unsigned w = a == b ? 0u : unsigned(std::lround((u - i0) * 256.0));
        t[std::size_t(i)] = {a, b, std::min(w, 256u)};
    }
    return t;
}

bool Scaler::configured_for(int src_w, int src_h, int dest_w, int dest_h, int prescale_x, int prescale_y,
                            bool linear) const {
    return src_w == src_w_ && src_h == src_h_ && dest_w == dest_w_ && dest_h == dest_h_ &&
           prescale_x == prescale_x_ && prescale_y == prescale_y_ && linear == linear_;
}

void Scaler::configure(int src_w, int src_h, int dest_w, int dest_h, int prescale_x, int prescale_y, bool linear) {
    src_w_ = src_w;
    src_h_ = src_h;
    dest_w_ = dest_w;
    dest_h_ = dest_h;
    prescale_x_ = std::max(prescale_x, 1);
    prescale_y_ = std::max(prescale_y, 1);
    linear_ = linear;
    columns_ = taps(src_w, dest_w, prescale_x_, linear);
    rows_ = taps(src_h, dest_h, prescale_y_, linear);
    row_a_.assign(std::size_t(std::max(dest_w, 0)), 0);
    row_b_.assign(std::size_t(std::max(dest_w, 0)), 0);
}

void Scaler::scale_row(const std::uint32_t* src_row, std::uint32_t* out) const {
    for (int x = 0; x < dest_w_; ++x) {
        const Tap& t = columns_[std::size_t(x)];
        out[x] = t.w == 0 ? src_row[t.a] : blend(src_row[t.a], src_row[t.b], t.w);
    }
}

void Scaler::scale(const std::uint32_t* src, int src_pitch, std::uint32_t* dest, int dest_pitch) {
    const auto* src_bytes = reinterpret_cast<const std::uint8_t*>(src);
    auto* dest_bytes = reinterpret_cast<std::uint8_t*>(dest);
    auto source_row = [&](int r) {
        return reinterpret_cast<const std::uint32_t*>(src_bytes + std::ptrdiff_t(r) * src_pitch);
    };
    // The two source rows last scaled across, by number.
    int have_a = -1, have_b = -1;
    for (int y = 0; y < dest_h_; ++y) {
        const Tap& t = rows_[std::size_t(y)];
        auto* out = reinterpret_cast<std::uint32_t*>(dest_bytes + std::ptrdiff_t(y) * dest_pitch);
        auto ensure = [&](int r) -> const std::uint32_t* {
            if (r == have_a) return row_a_.data();
            if (r == have_b) return row_b_.data();
            // Rows come in order: the older of the two goes.
            std::swap(row_a_, row_b_);
            std::swap(have_a, have_b);
            scale_row(source_row(r), row_b_.data());
            have_b = r;
            return row_b_.data();
        };
        if (t.w == 0) {
            const std::uint32_t* a = ensure(t.a);
            std::memcpy(out, a, std::size_t(dest_w_) * 4);
        } else {
            const std::uint32_t* a = ensure(t.a);
            const std::uint32_t* b = ensure(t.b);
            // ensure(b) may have moved row a into the other buffer.
            a = t.a == have_a ? row_a_.data() : row_b_.data();
            for (int x = 0; x < dest_w_; ++x) out[x] = blend(a[x], b[x], t.w);
        }
    }
}

}  // namespace host
