/*
 * Builds the frame source for a camera list entry, chosen by its kind.
 */
#include "capture/frame_source.h"

#include "capture/camera_entry.h"
#include "capture/pattern_source.h"
#include "capture/stream_source.h"
#include "capture/v4l2_source.h"

namespace qmr {

std::unique_ptr<FrameSource> CreateFrameSource(const CameraEntry& entry,
                                               const StreamSetup& setup) {
  switch (entry.kind) {
    case SourceKind::Pattern:
      return std::make_unique<PatternSource>(ParsePatternParameters(entry.source),
                                             entry.friendlyName);
    case SourceKind::Stream:
      // A non-empty sub-stream is opened in place of the entry's own source.
      return std::make_unique<StreamSource>(
          setup.subStream.empty() ? entry.source : setup.subStream, entry.name, setup.options);
    case SourceKind::V4l2:
      return std::make_unique<V4l2Source>(entry.source, entry.name);
  }
  // Reached only for a kind value outside the listed cases.
  return nullptr;
}

}  // namespace qmr
