// The demo's own entry point: the whole run sequence, once. It takes no
// arguments; the process entry point belongs to the host.
#pragma once

namespace brimvale {

void main();

}  // namespace brimvale
