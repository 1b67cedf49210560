#pragma once

namespace whiteboard {
class PathVisitor;
struct LocalAction;
} // namespace whiteboard

namespace ClientCore {
namespace Models {

// What the video windows draw and annotate a whiteboard through: a shared
// whiteboard model, or a media stream that carries one. Both arguments
// after the first are passed on unchanged.
class WhiteboardInterface {
public:
    // Runs visitor over the paths of the whiteboard behind the object.
    virtual void acceptVisitor(whiteboard::PathVisitor *visitor, void *argument1, void *argument2) = 0;
    // Applies one local drawing action (begin or end a path, append a
    // point, change the z order); false when the object cannot take it.
    virtual bool applyLocalAction(const whiteboard::LocalAction *action, void *argument1, void *argument2) = 0;

protected:
    ~WhiteboardInterface() = default;
};

} // namespace Models
} // namespace ClientCore
