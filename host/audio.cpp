#include "host/audio.h"

namespace host {

namespace {
class NullSink final : public machine::AudioSink {
public:
    void play(const std::uint8_t*, std::size_t, double) override {}
};
}  // namespace

std::unique_ptr<machine::AudioSink> open_audio(const AudioOptions&, std::string*) {
    return std::make_unique<NullSink>();
}

}  // namespace host
