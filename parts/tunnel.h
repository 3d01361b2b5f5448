// The tunnel model, in view space (viewer at the origin looking along +z,
// x to the right, y downwards): 12 segments of 8 triangles between rings
// of one rectangular cross-section. It comes one unit nearer per movement
// step; the nearest segment, once it reaches the viewer, is replaced by a
// new one at the far end, bent by the path table and turned by the twist.
#pragma once

#include <cstdint>

namespace brimvale {

struct RingPoint {
    std::int16_t x, y;
};

struct TunnelFace {
    std::int16_t x0, y0, z0;
    std::int16_t x1, y1, z1;
    std::int16_t x2, y2, z2;
    std::uint8_t ramp;  // 0: red ramp, non-zero: grey ramp
};

struct PathOffset {
    std::int16_t dx, dy;
};

inline constexpr int kRingPoints = 10;
inline constexpr int kSegments = 12;
inline constexpr int kFacesPerSegment = 8;
inline constexpr int kTunnelFaces = kSegments * kFacesPerSegment;  // 96
inline constexpr int kFaceSlots = 200;
inline constexpr int kPathEntries = 361;

// The whole model, in one record. Points 1-4 of the rings are the
// cross-section; 0 and 5-9 go through every ring computation but no face
// uses them.
struct TunnelState {
    RingPoint ring_base[kRingPoints];   // the untransformed cross-section
    RingPoint ring_front[kRingPoints];  // near ring of the newest segment
    RingPoint ring_back[kRingPoints];   // far ring of the newest segment

    // Corners of one segment's faces: +k is ring_front point k at the near
    // depth, -k ring_back point k at the far depth.
    std::int16_t face_corners[kFacesPerSegment][3];

    // Segment s (0 nearest) holds faces 8s to 8s + 7. Slots 96-103 are never
    // written and stay zero: the recycle's shift reads them.
    TunnelFace faces[kFaceSlots];
    std::int32_t face_count;

    PathOffset path_table[kPathEntries];  // entry 360 is written, never read
    std::int32_t path_x_index, path_y_index;
    std::int32_t path_x_step, path_y_step;
    std::int32_t path_shape;  // path events so far
    float twist_angle;        // radians; 0 from load, not reset by the part
    float twist_speed = 0.01f;  // per frame
    std::uint8_t twist_on;
};

extern TunnelState tunnel_state;

void clear_path_table();
void init_cross_section();
void build_tunnel();
// One movement step: every depth down by 1, then at most one recycle.
void move_tunnel();
void recycle_segment();
// The next of the path events 1-7; later events only count.
void next_path_shape();
void advance_twist();
void advance_path();

}  // namespace brimvale
