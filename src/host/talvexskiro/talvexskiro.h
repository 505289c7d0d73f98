// talvexskiro: the two options of stats-annotation sampling that the tracing span reads when it
// decides whether a span it starts to trace carries stats annotations. Any thread may read them.
#pragma once

#include <cstdint>

namespace host::talvexskiro {

// Declares talvex_add_annotations_to_skiro and talvex_skiro_proto_inverse_probability.
void Init();

// Whether stats resource usage and tag updates are written as trace annotations (default true).
bool AddAnnotationsToSkiro();
// By how much the sampling of those annotations is reduced: one span in this many (default 5).
std::int64_t ProtoInverseProbability();

}  // namespace host::talvexskiro
