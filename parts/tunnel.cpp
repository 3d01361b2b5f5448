#include "parts/tunnel.h"

#include <cmath>

namespace brimvale {

TunnelState tunnel_state;

namespace {

TunnelState& m = tunnel_state;

constexpr RingPoint kCrossSection[4] = {{20, 12}, {-20, 12}, {-20, -10}, {20, -10}};
constexpr std::int16_t kFaceCorners[kFacesPerSegment][3] = {
    {1, 2, -2}, {2, 3, -3}, {3, 4, -4}, {4, 1, -1},  // floor, left wall, ceiling, right wall
    {1, -2, -1}, {2, -3, -2}, {3, -4, -3}, {4, -1, -4},
};
constexpr std::int16_t kNewNearDepth = 120;
constexpr std::int16_t kNewFarDepth = 130;
constexpr double kFullTurn = 6.28318;

// One face of a segment from its corner references.
TunnelFace make_face(const std::int16_t (&corners)[3], std::int16_t near_depth, std::int16_t far_depth,
                     std::uint8_t ramp) {
    std::int16_t v[9];
    for (int c = 0; c < 3; ++c) {
        const int ref = corners[c];
        const RingPoint& p = ref > 0 ? m.ring_front[ref] : m.ring_back[-ref];
        v[3 * c] = p.x;
        v[3 * c + 1] = p.y;
        v[3 * c + 2] = ref > 0 ? near_depth : far_depth;
    }
    return TunnelFace{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], ramp};
}

// The generators step t in single precision from 0 while t stays below the
// limit, one entry per step, and truncate each double-precision value.
template <class Entry>
void generate_path(double limit, double step, Entry entry) {
    m.path_x_index = 0;
    m.path_y_index = 0;
    int i = 0;
    for (float t = 0.0f; double(t) < limit && i < kPathEntries; t = float(double(t) + step), ++i)
        m.path_table[i] = entry(double(t));
}

}  // namespace

void clear_path_table() {
    for (PathOffset& e : m.path_table) e = PathOffset{0, 0};
}

void init_cross_section() {
    for (int p = 1; p <= 4; ++p) {
        m.ring_front[p] = kCrossSection[p - 1];
        m.ring_back[p] = m.ring_front[p];
        m.ring_base[p] = m.ring_front[p];
    }
    for (int f = 0; f < kFacesPerSegment; ++f)
        for (int c = 0; c < 3; ++c) m.face_corners[f][c] = kFaceCorners[f][c];
}

void build_tunnel() {
    for (int k = 1; k <= kSegments; ++k) {
        const std::uint8_t ramp = k % 2 == 1 ? 0 : 1;
        for (const auto& corners : m.face_corners) {
            m.faces[m.face_count] = make_face(corners, std::int16_t(10 * k), std::int16_t(10 * k + 10), ramp);
            m.face_count = m.face_count + 1;
        }
    }
}

void move_tunnel() {
    for (int i = 0; i < m.face_count; ++i) {
        m.faces[i].z0 = std::int16_t(m.faces[i].z0 - 1);
        m.faces[i].z1 = std::int16_t(m.faces[i].z1 - 1);
        m.faces[i].z2 = std::int16_t(m.faces[i].z2 - 1);
    }
    for (int i = 0; i < m.face_count; ++i) {
        if (m.faces[i].z0 <= 0 || m.faces[i].z1 <= 0 || m.faces[i].z2 <= 0) {
            recycle_segment();
            return;
        }
    }
}

void recycle_segment() {
    const std::uint8_t ramp = m.faces[0].ramp;
    for (int i = 0; i < kTunnelFaces; ++i) m.faces[i] = m.faces[i + kFacesPerSegment];

    const PathOffset shift_x = m.path_table[m.path_x_index];
    const PathOffset shift_y = m.path_table[m.path_y_index];
    const double a = m.twist_angle;
    for (int p = 0; p < kRingPoints; ++p) {
        m.ring_front[p] = m.ring_back[p];
        const std::int16_t x = std::int16_t(m.ring_base[p].x + shift_x.dx);
        const std::int16_t y = std::int16_t(m.ring_base[p].y + shift_y.dy);
        if (m.twist_on == 1) {
            m.ring_back[p].x = std::int16_t(x * std::cos(a) - y * std::sin(a));
            m.ring_back[p].y = std::int16_t(x * std::sin(a) + y * std::cos(a));
        } else {
            m.ring_back[p] = RingPoint{x, y};
        }
    }

    const int first = kTunnelFaces - kFacesPerSegment;
    for (int f = 0; f < kFacesPerSegment; ++f)
        m.faces[first + f] = make_face(m.face_corners[f], kNewNearDepth, kNewFarDepth, ramp);
}

void next_path_shape() {
    m.path_shape = m.path_shape + 1;
    switch (m.path_shape) {
    case 1:  // a slow drift sideways: 0 to 7 over entries 0-80
        generate_path(8.0, 0.1, [](double t) { return PathOffset{std::int16_t(t), 0}; });
        break;
    case 2:  // a horizontal swing
        generate_path(kFullTurn, 0.01745, [](double t) { return PathOffset{std::int16_t(8.0 * std::cos(t)), 0}; });
        break;
    case 3:  // an elliptic swing
        generate_path(kFullTurn, 0.01745, [](double t) {
            return PathOffset{std::int16_t(8.0 * std::cos(t)), std::int16_t(4.0 * std::sin(t))};
        });
        break;
    case 4:
        m.twist_angle = 0.0f;
        m.twist_speed = 0.01f;
        m.twist_on = 1;
        break;
    case 5:  // a smaller swing, untwisted
        m.twist_on = 0;
        m.twist_speed = 0.0f;
        generate_path(kFullTurn, 0.01745, [](double t) { return PathOffset{std::int16_t(5.0 * std::cos(t)), 0}; });
        break;
    case 6:
        m.twist_angle = 0.0f;
        m.twist_speed = -0.09f;
        m.twist_on = 1;
        break;
    case 7:
        m.twist_on = 1;
        m.twist_speed = -0.09f;
        break;
    default:
        break;
    }
}

void advance_twist() {
    m.twist_angle = m.twist_angle + m.twist_speed;
    if (double(m.twist_angle) > kFullTurn)
        m.twist_angle = 0.0f;
    else if (m.twist_angle < 0.0f)
        m.twist_angle = float(kFullTurn);
}

void advance_path() {
    // Past the end the indices start again at 0, whatever the step overshot.
    m.path_x_index = m.path_x_index + m.path_x_step;
    if (m.path_x_index >= 360) m.path_x_index = 0;
    m.path_y_index = m.path_y_index + m.path_y_step;
    if (m.path_y_index >= 360) m.path_y_index = 0;
    if (m.path_shape == 1) {
        if (m.path_x_index > 80) m.path_x_index = 80;
        if (m.path_y_index > 80) m.path_y_index = 80;
    }
}

}  // namespace brimvale
