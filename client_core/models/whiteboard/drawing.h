#pragma once

namespace whiteboard {
class PathVisitor;
struct LocalAction;
} // namespace whiteboard

namespace ClientCore {
namespace Models {

// The drawing of one shared whiteboard as the whiteboard models hold it:
// the committed and in-progress paths, visited for drawing, and the local
// drawing actions applied to them. The shared-whiteboard subsystem's
// client model provides it; the root makes one per whiteboard.
class WhiteboardDrawing {
public:
    virtual ~WhiteboardDrawing() = default;
    // Runs visitor over the committed and the in-progress paths.
    virtual void accept(whiteboard::PathVisitor *visitor, void *argument1, void *argument2) = 0;
    // Applies one local action (begin or end a path, append a point,
    // change the z order).
    virtual void applyLocalAction(const whiteboard::LocalAction *action, void *argument1, void *argument2) = 0;
};

} // namespace Models
} // namespace ClientCore
