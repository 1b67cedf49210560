#pragma once

namespace ClientCore {
namespace Models {

class ActivityList;
class ActivityListItem;
class UserModelsBase;

// What the activity list needs of the models' root. UserModels implements
// it; tests use a fake.
class ActivityRootInterface {
public:
    virtual ~ActivityRootInterface() = default;
    virtual UserModelsBase *modelsBase() = 0;
    // Events mutex. A new item made through the shell's factory, with
    // usage count 1: the list's reference while it files the item.
    virtual ActivityListItem *newActivityListItem(ActivityList *list) = 0;
};

} // namespace Models
} // namespace ClientCore
