#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "parts/tunnel.h"

using namespace brimvale;

namespace {

TunnelState& tun = tunnel_state;

bool same(const TunnelFace& a, const TunnelFace& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.z0 == b.z0 && a.x1 == b.x1 && a.y1 == b.y1 && a.z1 == b.z1 &&
           a.x2 == b.x2 && a.y2 == b.y2 && a.z2 == b.z2 && a.ramp == b.ramp;
}

// The part's start-up of the tunnel, from a clean model.
class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(tun.faces, 0, sizeof tun.faces);
        std::memset(tun.ring_front, 0, sizeof tun.ring_front);
        std::memset(tun.ring_back, 0, sizeof tun.ring_back);
        tun.face_count = 0;
        tun.path_x_index = tun.path_y_index = tun.path_x_step = tun.path_y_step = 0;
        tun.path_shape = 0;
        tun.twist_angle = 0.0f;
        tun.twist_speed = 0.01f;
        tun.twist_on = 0;
        clear_path_table();
        init_cross_section();
        build_tunnel();
    }
};

}  // namespace

TEST_F(TunnelTest, BuiltTubeHasTwelveAlternatingSegmentsFromDepth10To130) {
    EXPECT_EQ(tun.face_count, 96);
    const TunnelFace first{20, 12, 10, -20, 12, 10, -20, 12, 20, 0};
    EXPECT_TRUE(same(tun.faces[0], first));
    const TunnelFace& last = tun.faces[95];  // segment 11, face 7: 4, -1, -4
    EXPECT_EQ(last.ramp, 1);
    EXPECT_EQ(last.x0, 20);
    EXPECT_EQ(last.y0, -10);
    EXPECT_EQ(last.z0, 120);
    EXPECT_EQ(last.z1, 130);
    EXPECT_EQ(last.z2, 130);
    for (int s = 0; s < 12; ++s) {
        EXPECT_EQ(tun.faces[8 * s].ramp, s % 2) << s;
        EXPECT_EQ(tun.faces[8 * s].z0, 10 * s + 10) << s;
    }
    const TunnelFace zero{};
    for (int i = 96; i < 104; ++i) EXPECT_TRUE(same(tun.faces[i], zero)) << "slot " << i << " stays zero";
}

TEST_F(TunnelTest, TenStepsRecycleTheNearestSegmentOnce) {
    std::vector<TunnelFace> built(tun.faces, tun.faces + 96);
    for (int step = 1; step <= 9; ++step) {
        move_tunnel();
        for (int i = 0; i < 96; ++i) {
            TunnelFace want = built[i];
            want.z0 = std::int16_t(want.z0 - step);
            want.z1 = std::int16_t(want.z1 - step);
            want.z2 = std::int16_t(want.z2 - step);
            ASSERT_TRUE(same(tun.faces[i], want)) << "step " << step << " face " << i << ": only depths change";
        }
    }
    move_tunnel();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tun.faces[i].ramp, 1) << i;
        EXPECT_EQ(tun.faces[i].x0, built[8 + i].x0);
        EXPECT_EQ(tun.faces[i].z0, 10);
        EXPECT_EQ(tun.faces[i].z2, 20);
    }
    for (int i = 88; i < 96; ++i) {
        EXPECT_EQ(tun.faces[i].ramp, 0) << i;
        EXPECT_EQ(tun.faces[i].z0, 120);
        EXPECT_EQ(tun.faces[i].z2, 130);
        EXPECT_EQ(tun.faces[i].x0, built[i].x0) << "a straight tube rebuilds the same ring";
    }
    for (int i = 0; i < 96; ++i) EXPECT_GE(std::min({tun.faces[i].z0, tun.faces[i].z1, tun.faces[i].z2}), 1);
    EXPECT_EQ(tun.faces[96].z0, 0) << "the shift reads the unused slots and leaves them alone";
}

TEST_F(TunnelTest, NewFarRingIsShiftedByThePathAndTurnedOnlyWhileTheTwistIsOn) {
    tun.path_table[7] = PathOffset{3, 0};
    tun.path_table[9] = PathOffset{0, -2};
    tun.path_x_index = 7;
    tun.path_y_index = 9;
    const RingPoint old_back = tun.ring_back[1];

    tun.twist_angle = 1.0f;  // ignored with the twist off
    recycle_segment();
    EXPECT_EQ(tun.ring_front[1].x, old_back.x) << "the old far ring becomes the near ring";
    EXPECT_EQ(tun.ring_back[1].x, 23);
    EXPECT_EQ(tun.ring_back[1].y, 10);
    EXPECT_EQ(tun.faces[88].x2, -17) << "face 0 of the new segment ends on far point 2";
    EXPECT_EQ(tun.faces[88].y2, 10);

    tun.twist_on = 1;
    tun.twist_angle = 0.0f;
    recycle_segment();
    EXPECT_EQ(tun.ring_back[1].x, 23);
    EXPECT_EQ(tun.ring_back[1].y, 10);

    // Just short of a quarter turn in single precision: (20, 12) turns to
    // (-11.9999985, 20.0000009), truncated toward zero.
    tun.path_x_index = tun.path_y_index = 0;
    tun.twist_angle = 1.5707963f;
    recycle_segment();
    EXPECT_EQ(tun.ring_back[1].x, -11);
    EXPECT_EQ(tun.ring_back[1].y, 20);
    EXPECT_EQ(tun.ring_back[0].x, 0) << "the unused centre point goes through it too";
}

TEST_F(TunnelTest, PathIndicesWrapToZeroAndShapeOneStopsAt80) {
    tun.path_x_index = 358;
    tun.path_x_step = 3;
    tun.path_y_index = 300;
    tun.path_y_step = 59;
    advance_path();
    EXPECT_EQ(tun.path_x_index, 0) << "not the remainder 1";
    EXPECT_EQ(tun.path_y_index, 359);

    tun.path_shape = 1;
    tun.path_x_index = 79;
    tun.path_y_index = 80;
    advance_path();
    EXPECT_EQ(tun.path_x_index, 80);
    EXPECT_EQ(tun.path_y_index, 80);
}

TEST_F(TunnelTest, PathShapesInOrder) {
    const PathOffset sentinel{99, 99};
    for (PathOffset& e : tun.path_table) e = sentinel;
    tun.path_x_index = tun.path_y_index = 5;

    next_path_shape();  // 1: the slow drift
    EXPECT_EQ(tun.path_x_index, 0);
    EXPECT_EQ(tun.path_y_index, 0);
    struct Range { int first, last, dx; };
    for (Range r : {Range{0, 9, 0}, Range{10, 19, 1}, Range{20, 30, 2}, Range{31, 40, 3}, Range{71, 80, 7}})
        for (int i = r.first; i <= r.last; ++i) {
            EXPECT_EQ(tun.path_table[i].dx, r.dx) << i;
            EXPECT_EQ(tun.path_table[i].dy, 0) << i;
        }
    EXPECT_EQ(tun.path_table[81].dx, 99) << "81 entries only";

    next_path_shape();  // 2: the horizontal swing, 361 entries
    EXPECT_EQ(tun.path_table[0].dx, 8);
    EXPECT_EQ(tun.path_table[180].dx, -7) << "t is just below pi";
    EXPECT_EQ(tun.path_table[360].dx, 7);
    for (const PathOffset& e : tun.path_table) EXPECT_GT(e.dx, -8);

    next_path_shape();  // 3: the elliptic swing
    int dy_min = 0, dy_max = 0;
    for (const PathOffset& e : tun.path_table) {
        dy_min = std::min<int>(dy_min, e.dy);
        dy_max = std::max<int>(dy_max, e.dy);
    }
    EXPECT_EQ(dy_max, 3) << "4 sin t truncates below 4";
    EXPECT_EQ(dy_min, -3);
    EXPECT_EQ(tun.path_table[0].dy, 0);

    next_path_shape();  // 4: the slow twist
    EXPECT_EQ(tun.twist_on, 1);
    EXPECT_FLOAT_EQ(tun.twist_speed, 0.01f);
    EXPECT_EQ(tun.twist_angle, 0.0f);

    tun.twist_angle = 2.0f;
    next_path_shape();  // 5: a smaller swing, untwisted
    EXPECT_EQ(tun.twist_on, 0);
    EXPECT_EQ(tun.twist_speed, 0.0f);
    EXPECT_EQ(tun.path_table[0].dx, 5);
    for (const PathOffset& e : tun.path_table) ASSERT_EQ(e.dy, 0);

    next_path_shape();  // 6
    EXPECT_EQ(tun.twist_angle, 0.0f);
    EXPECT_FLOAT_EQ(tun.twist_speed, -0.09f);
    tun.twist_angle = 3.0f;
    tun.twist_on = 0;
    next_path_shape();  // 7: the angle carries on
    EXPECT_EQ(tun.twist_on, 1);
    EXPECT_EQ(tun.twist_angle, 3.0f);

    next_path_shape();  // 8
    std::vector<PathOffset> before(tun.path_table, tun.path_table + kPathEntries);
    tun.path_x_index = 12;
    next_path_shape();  // 9: only the count moves
    EXPECT_EQ(tun.path_shape, 9);
    EXPECT_EQ(tun.path_x_index, 12);
    EXPECT_EQ(tun.twist_angle, 3.0f);
    EXPECT_EQ(std::memcmp(before.data(), tun.path_table, sizeof tun.path_table), 0);
}

TEST_F(TunnelTest, TwistWrapsAtAFullTurnBothWays) {
    tun.twist_angle = 6.28f;
    tun.twist_speed = 0.01f;
    advance_twist();
    EXPECT_EQ(tun.twist_angle, 0.0f);
    tun.twist_angle = 0.05f;
    tun.twist_speed = -0.09f;
    advance_twist();
    EXPECT_EQ(tun.twist_angle, 6.28318f);
    advance_twist();
    EXPECT_EQ(tun.twist_angle, 6.28318f - 0.09f);
}
