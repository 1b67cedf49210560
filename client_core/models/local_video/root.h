#pragma once

#include <cstdint>

namespace ClientCore {
namespace Models {

class LocalVideoSource;
class LocalVideoSourceList;
class UserModelsBase;
struct LocalVideoSourceCreation;

// What the local video source list needs of the models' root: the shell's
// source factory and the active call's presentation. UserModels implements
// it; tests use a fake. "Events mutex": called with it held.
class LocalVideoRootInterface {
public:
    virtual ~LocalVideoRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;
    // Events mutex. A source made through the shell's factory, with usage
    // count 1 (the reference of the list); null when none can be made.
    virtual LocalVideoSource *newLocalVideoSource(const LocalVideoSourceCreation &creation) = 0;
    // Events mutex. The source the active call presents, or null when there
    // is no active call or it presents nothing.
    virtual LocalVideoSource *presentedSource() = 0;
    // Without the mutex. The active call stops presenting (presentSource
    // with no source) when it still presents source.
    virtual void stopPresenting(LocalVideoSource *source) = 0;
    // Events mutex. The list is being destroyed: the root forgets it.
    virtual void localVideoSourceListGone(LocalVideoSourceList *list) = 0;
};

} // namespace Models
} // namespace ClientCore
