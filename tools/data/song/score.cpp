/*
 * Turns text into pattern cells, one token per row, and places sync cells that carry an effect but
 * no note. Both writers replace a whole cell, so where they meet the later call wins. A bad token
 * throws ModuleError, with the rows before it already written.
 */
#include "tools/data/song/score.h"

#include <string>

namespace brimvale::song {

void write_line(Pattern& pattern, int channel, int first_row, std::string_view line, std::uint8_t instrument,
                int volume) {
    if (channel < 0 || channel >= pattern.channels) throw ModuleError("score line for a missing channel");
    int row = first_row;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\n' || line[at] == '|')) ++at;
        if (at >= line.size()) break;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\n' && line[end] != '|') ++end;
        const std::string token(line.substr(at, end - at));
        at = end;
        // Checked before the token is read, so even a rest past the last row throws.
        if (row < 0 || row >= pattern.rows) throw ModuleError("score line runs past the pattern: " + token);
        Cell& cell = pattern.at(row, channel);
        ++row;
        // A rest uses up its row but keeps what the cell already holds.
        if (token == ".") continue;
        if (token == "^") {
            cell = Cell{kNoteOff, 0, 0, 0, 0};
            continue;
        }
        std::string name = token;
        bool glide = false;
        if (!name.empty() && name[0] == '~') {
            glide = true;
            name.erase(0, 1);
        }
        int level = volume;
        if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
            const std::string digits = name.substr(colon + 1);
            level = 0;
            for (char c : digits) {
                // Testing level before each digit stops a long number from overflowing; ":640"
                // leaves the loop as 640 and fails the check below.
                if (c < '0' || c > '9' || level > 64) throw ModuleError("bad volume in score token: " + token);
                level = level * 10 + (c - '0');
            }
            if (digits.empty() || level > 64) throw ModuleError("bad volume in score token: " + token);
            name.resize(colon);
        }
        const int note = parse_note(name);
        if (note < 0) throw ModuleError("not a note in score token: " + token);
        // Levels 0 to 64 become 0x10 to 0x50, so ":32" gives 0x30, while a negative default stores
        // 0, distinct from silence. A glide names no instrument and slides to its note by effect
        // 3.
        cell = Cell{static_cast<std::uint8_t>(note), glide ? std::uint8_t{0} : instrument,
                    static_cast<std::uint8_t>(level >= 0 ? 0x10 + level : 0), glide ? std::uint8_t{3} : std::uint8_t{0},
                    glide ? kGlideSpeed : std::uint8_t{0}};
    }
}

void write_sync(Pattern& pattern, int channel, int row, std::uint8_t effect, std::uint8_t parameter) {
    pattern.at(row, channel) = Cell{0, kSyncInstrument, 0, effect, parameter};
}

}  // namespace brimvale::song
