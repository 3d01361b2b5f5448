#include <initializer_list>

#include "music/player.h"

namespace brimvale {

void row_effects() {
    for (int ch = 0; ch < xm_module.channel_count; ++ch) {
        ChannelState& c = channels[ch];
        const std::uint8_t P = c.parameter, H = P >> 4, L = P & 0x0F;
        switch (c.effect) {
        case 0x3:
            c.effect_flags |= c.frequency > c.slide_target ? kFrequencyDown : kFrequencyUp;
            if (P != 0) c.slide_speed = P;
            break;
        case 0x5:
            c.effect_flags |= c.frequency > c.slide_target ? kFrequencyDown : kFrequencyUp;
            if (H != 0) {
                c.effect_flags |= kVolumeUp;
                c.volume_slide_rate = H;
            } else {
                c.effect_flags |= kVolumeDown;
                c.volume_slide_rate = L;
            }
            break;
        case 0x9:
            // A position past the end is the mixer's to handle.
            c.position += std::uint32_t(P) * 256;
            break;
        case 0xA:
            if (H != 0) {
                // The upward rate is the high nibble, as for effect 5.
                c.effect_flags |= kVolumeUp;
                c.volume_slide_rate = H;
            } else {
                c.effect_flags |= kVolumeDown;
                c.volume_slide_rate = P & 0x3C;
            }
            break;
        case 0xC:
            // Parameters above 64 count as 64.
            c.volume = P < 64 ? std::uint8_t(4 * P) : 255;
            break;
        case 0xD:
            // The rest of this row is not played; channels after this one
            // take their effects from the new row.
            next_song_position();
            read_row();
            break;
        case 0xE:
            if (H == 0xA) {
                c.effect_flags = (c.effect_flags | kFineVolumeUp) & ~kFineVolumeDown;
                c.volume_slide_rate = L;
            } else if (H == 0xB) {
                c.effect_flags = (c.effect_flags | kFineVolumeDown) & ~kFineVolumeUp;
                c.volume_slide_rate = L;
            }
            break;
        case 0xF:
            if (P < 16) {
                xm_module.speed = P;
            } else {
                xm_module.bpm = P;
                block_length = compute_block_length(mixing_rate, P);
            }
            break;
        default:
            break;
        }
    }
}

void envelope_tick() {
    for (int ch = 0; ch < xm_module.channel_count; ++ch) {
        ChannelState& c = channels[ch];
        if (c.instrument == 0 || c.instrument > kMaxInstruments || c.envelope_state != 1) continue;
        const XmInstrument* instrument = xm_module.instruments[c.instrument];
        if (instrument == nullptr) continue;
        c.envelope_value = std::uint16_t(c.envelope_value + c.envelope_slope);
        c.envelope_fraction = std::uint16_t(c.envelope_fraction + c.envelope_slope_fraction);
        if (c.envelope_slope_fraction >= 0 && c.envelope_fraction > 255) {
            c.envelope_value = std::uint16_t(c.envelope_value + 1);
            c.envelope_fraction = std::uint16_t(c.envelope_fraction - 256);
        } else if (c.envelope_slope_fraction < 0 && c.envelope_fraction > 256) {
            c.envelope_value = std::uint16_t(c.envelope_value - 1);
            c.envelope_fraction = std::uint16_t(c.envelope_fraction + 256);
        }
        c.envelope_ticks = std::uint16_t(c.envelope_ticks - 1);
        if (c.envelope_ticks != 0) continue;
        c.envelope_point = std::uint8_t(c.envelope_point + 1);
        const int last = instrument->volume_point_count > 0 ? instrument->volume_point_count - 1 : 0;
        if (c.envelope_point >= last) {
            c.envelope_state = 0;
            c.envelope_value = instrument->volume_points[last][1];
            c.envelope_ticks = 0;
        } else if ((instrument->volume_type & 2) && c.envelope_point == c.envelope_sustain) {
            c.envelope_state |= 2;
        } else {
            start_envelope_segment(c, *instrument, c.envelope_point);
        }
    }
}

void channel_tick() {
    for (int ch = 0; ch < xm_module.channel_count; ++ch) {
        ChannelState& c = channels[ch];
        if (c.fade_volume != 65535 && c.instrument != 0 && c.instrument <= kMaxInstruments) {
            const XmInstrument* instrument = xm_module.instruments[c.instrument];
            if (instrument != nullptr) {
                if (c.fade_volume <= instrument->fadeout) {
                    c.instrument = 0;
                    c.fade_volume = 0;
                } else {
                    c.fade_volume = std::uint16_t(c.fade_volume - instrument->fadeout);
                }
            }
        }
        // An envelope value above 64 (only a malformed file has
        // one) saturates the mixing volume at 255.
        const std::uint64_t mix =
            (std::uint64_t(c.envelope_value) * c.volume * c.fade_volume) >> 22;
        c.mix_volume = std::uint8_t(mix > 255 ? 255 : mix);

        const unsigned r = c.volume_slide_rate;
        for (std::uint32_t bit : {kVolumeDown, kVolumeUp, kFineVolumeDown, kFineVolumeUp}) {
            if (!(c.effect_flags & bit)) continue;
            if (bit == kVolumeDown || bit == kFineVolumeDown) {
                if (c.volume < r) {
                    c.volume = 0;
                    c.effect_flags &= ~bit;
                } else {
                    c.volume = std::uint8_t(c.volume - r);
                }
            } else {
                if (c.volume >= 256 - r) {
                    c.volume = 255;
                    c.effect_flags &= ~bit;
                } else {
                    c.volume = std::uint8_t(c.volume + r);
                }
            }
        }
        if (c.effect_flags & kFrequencyDown) {
            c.frequency -= 16 * std::int32_t(c.slide_speed);
            if (c.frequency <= c.slide_target) {
                c.frequency = c.slide_target;
                c.effect_flags &= ~kFrequencyDown;
            }
            set_step(c);
        }
        if (c.effect_flags & kFrequencyUp) {
            c.frequency += 64 * std::int32_t(c.slide_speed);
            if (c.frequency >= c.slide_target) {
                c.frequency = c.slide_target;
                c.effect_flags &= ~kFrequencyUp;
            }
            set_step(c);
        }
    }
}

}  // namespace brimvale
