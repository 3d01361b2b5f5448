#include "music/player.h"

#include "music/sync.h"

namespace brimvale {

PlayerState player = {255, 0, 65000, nullptr, 0, 0};

namespace {

constexpr std::uint8_t kKeyOff = 97;

// Instrument numbers above 128 have no slot.
const XmInstrument* instrument_slot(unsigned number) {
    return number >= 1 && number <= kMaxInstruments ? xm_module.instruments[number] : nullptr;
}

const XmCell* first_row_of(std::uint8_t pattern) {
    const XmPattern& p = xm_module.patterns[pattern];
    return p.rows > 0 ? p.cells : nullptr;
}

// Volume as the module gives it (0..64) on the 0..255 scale: 4 v - 1, and
// 0 for 0. Values above 64 count as 64.
std::uint8_t scaled_volume(unsigned v) {
    if (v == 0) return 0;
    if (v > 64) v = 64;
    return std::uint8_t(4 * v - 1);
}

void set_slide_direction(ChannelState& c) {
    c.effect_flags |= c.frequency > c.slide_target ? kFrequencyDown : kFrequencyUp;
}

}  // namespace

std::uint16_t current_bpm() { return xm_module.bpm; }

void player_start() {
    player.song_position = 255;
    player.row = 65000;
    player.current_pattern = xm_module.order_table[255];
    player.row_cells = first_row_of(player.current_pattern);
    player.tick = 0;
    player.song_wraps = 0;
}

void next_song_position() {
    player.row = 0;
    player.song_position = std::uint8_t(player.song_position + 1);
    if (player.song_position >= xm_module.song_length) player.song_position = 0;
    if (player.song_position == 0) ++player.song_wraps;
    player.current_pattern = xm_module.order_table[player.song_position];
    player.row_cells = first_row_of(player.current_pattern);
}

void player_tick() {
    player.tick = std::uint8_t(player.tick + 1);
    if (player.tick >= xm_module.speed) {
        player.tick = 0;
        player.row = std::uint16_t(player.row + 1);
        if (player.row >= xm_module.patterns[player.current_pattern].rows) {
            next_song_position();
        } else if (player.row_cells != nullptr) {
            player.row_cells += xm_module.channel_count;
        }
        read_row();
        row_effects();
    }
    envelope_tick();
    channel_tick();
}

std::int32_t note_frequency(int note, int finetune) {
    int x = 64 * (note - 1) + finetune / 2;
    if (x < 0) x = 0;
    if (x > 6143) x = 6143;
    return std::int32_t((std::uint32_t(frequency_table[x % 768]) * 4) >> (7 - x / 768));
}

void set_step(ChannelState& c) {
    const std::uint32_t rate = mixing_rate;
    // A negative frequency plays as 0, and a rate of 0 stops.
    const std::uint64_t f = c.frequency > 0 ? std::uint64_t(c.frequency) : 0;
    if (rate == 0) {
        c.step = 0;
        c.step_fraction = 0;
        return;
    }
    c.step = std::uint16_t((f / rate) & 0x7FFF);
    c.step_fraction = std::uint16_t(((f % rate) * 65536) / rate);
}

void start_envelope_segment(ChannelState& c, const XmInstrument& instrument, int p) {
    const int x0 = instrument.volume_points[p][0], y0 = instrument.volume_points[p][1];
    const int x1 = instrument.volume_points[p + 1][0], y1 = instrument.volume_points[p + 1][1];
    const int dx = x1 - x0, dy = y1 - y0;
    c.envelope_ticks = std::uint16_t(dx);
    c.envelope_value = std::uint16_t(y0);
    c.envelope_slope = std::int16_t(dx != 0 ? dy / dx : 0);
    c.envelope_slope_fraction = std::int16_t(dx != 0 ? ((dy % dx) * 256) / dx : 0);
    c.envelope_fraction = 0;
}

namespace {

// A key-off: an instrument with a volume envelope fades and leaves its
// sustain; one without stops the channel.
void key_off(ChannelState& c) {
    if (c.instrument == 0) return;
    const XmInstrument* playing = instrument_slot(c.instrument);
    if (playing != nullptr && playing->volume_type != 0) {
        c.fade_volume = std::uint16_t(c.fade_volume - playing->fadeout);
        c.envelope_ticks = 1;
        c.envelope_state &= std::uint8_t(~2u);
        c.envelope_point = std::uint8_t(c.envelope_point + 1);
    } else {
        c.instrument = 0;
    }
}

// Effect 3 with a note: the note becomes the slide's target instead of
// being played.
void start_tone_portamento(ChannelState& c, unsigned note, std::uint8_t speed) {
    c.slide_speed = speed;
    // On a channel without instrument the target is the plain note with the
    // channel's finetune.
    const XmInstrument* playing = instrument_slot(c.instrument);
    int relative = 0, finetune = c.finetune;
    if (playing != nullptr) {
        relative = playing->samples[0]->relative_note;
        finetune = playing->samples[0]->finetune;
    }
    c.slide_target = note_frequency(std::uint8_t(note + relative), finetune);
    set_slide_direction(c);
}

// A new note: frequency and step from the note (shifted by the
// instrument's relative note), the sample from its start, no fade.
void start_note(ChannelState& c, unsigned note, const XmInstrument* instrument) {
    if (instrument != nullptr) {
        note = std::uint8_t(note + instrument->samples[0]->relative_note);
        c.finetune = instrument->samples[0]->finetune;
    }
    c.frequency = note_frequency(int(note), c.finetune);
    set_step(c);
    c.position_fraction = 0;
    c.fade_volume = 65535;
}

// The volume column: a set volume, the slides, or a tone portamento.
void apply_volume_column(ChannelState& c, unsigned v, std::uint8_t parameter) {
    if (v >= 0x10 && v <= 0x50) {
        c.volume = v == 0x10 ? 0 : std::uint8_t(4 * (v - 0x10) - 1);
    } else if (v >= 0x60 && v <= 0x6F) {
        c.effect_flags |= kVolumeDown;
        c.volume_slide_rate = std::uint8_t(v - 0x60);
    } else if (v >= 0x70 && v <= 0x7F) {
        c.effect_flags |= kVolumeUp;
        c.volume_slide_rate = std::uint8_t(v - 0x70);
    } else if (v >= 0x80 && v <= 0x8F) {
        c.effect_flags = (c.effect_flags | kFineVolumeDown) & ~kFineVolumeUp;
        c.volume_slide_rate = std::uint8_t(v - 0x80);
    } else if (v >= 0x90 && v <= 0x9F) {
        c.effect_flags = (c.effect_flags | kFineVolumeUp) & ~kFineVolumeDown;
        c.volume_slide_rate = std::uint8_t(v - 0x90);
    } else if (v >= 0xF0) {
        set_slide_direction(c);
        if (parameter != 0) c.slide_speed = parameter;
    }
}

// The volume envelope from its first point.
void start_volume_envelope(ChannelState& c, const XmInstrument& instrument) {
    if (!(instrument.volume_type & 1)) {
        c.envelope_value = 64;
        c.envelope_state = 0;
        return;
    }
    c.envelope_state = 1;
    c.envelope_sustain = instrument.volume_sustain_point;
    c.envelope_point = 0;
    if (instrument.volume_point_count < 2) {
        // An envelope of 0 or 1 points has no segment; it stands at its one
        // point's value (64 with none).
        c.envelope_state = 0;
        c.envelope_value = instrument.volume_point_count == 1 ? instrument.volume_points[0][1] : 64;
    } else if ((instrument.volume_type & 2) && instrument.volume_sustain_point == 0) {
        c.envelope_state |= 2;
        c.envelope_value = instrument.volume_points[0][1];
    } else {
        start_envelope_segment(c, instrument, 0);
    }
}

// An instrument number: its first sample from the start, its volume (or
// the volume column's), its envelope.
void start_instrument(ChannelState& c, const XmInstrument& instrument, unsigned number, unsigned v) {
    const XmSample& sample = *instrument.samples[0];
    c.sample_data = sample.data;
    c.position = 0;
    c.sample_length = sample.length;
    c.loop_start = sample.loop_start;
    c.loop_length = sample.loop_length;
    c.sample_type = sample.type;
    c.instrument = std::uint8_t(number);
    c.volume = (v >= 0x10 && v <= 0x50) ? scaled_volume(v - 0x10) : scaled_volume(sample.volume);
    start_volume_envelope(c, instrument);
}

}  // namespace

void read_row() {
    const int count = xm_module.channel_count;
    for (int ch = 0; ch < count; ++ch) {
        ChannelState& c = channels[ch];
        XmCell cell{0, 0, 0, 0, 0};
        if (player.row_cells != nullptr) cell = player.row_cells[ch];
        unsigned note = cell.note;
        unsigned number = cell.instrument;
        const unsigned v = cell.volume;

        if (number == kSyncInstrument) {
            raise_sync_event(ch, cell.effect, cell.parameter);
            number = 0;
            cell.effect = 0;
            cell.parameter = 0;
        }
        if (note == kKeyOff) {
            key_off(c);
            note = 0;
        }
        if (cell.effect == 3 && note != 0) {
            start_tone_portamento(c, note, cell.parameter);
            note = 0;
            number = 0;
        }

        const XmInstrument* instrument = instrument_slot(number);
        if (note != 0) start_note(c, note, instrument);

        c.effect = cell.effect;
        c.parameter = cell.parameter;
        if (cell.effect == 0) c.effect_flags = 0;
        apply_volume_column(c, v, cell.parameter);
        if (instrument != nullptr) start_instrument(c, *instrument, number, v);
    }
}

}  // namespace brimvale
