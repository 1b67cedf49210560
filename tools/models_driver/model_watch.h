#pragma once

// What the models of a root hold, as lines a person or a script can follow:
// each update compares the live models with the last look and gives one
// line per model that appeared ("roomlet+ <guid> <name>"), changed
// ("conference~ <guid> <name>") or went ("contact- <jid>"). Kinds: contact,
// conference (a call of a configured conference), call, roomlet, recent,
// sip (SIP endpoints, also those the device list announces), endpoint,
// galloon, pairing. Other models (lists, boards, streams) are not shown.
// GUI thread (the driver's thread).

#include <map>
#include <string>
#include <vector>

namespace ClientCore {
namespace Models {
class Model;
class UserModels;
} // namespace Models
} // namespace ClientCore

namespace ModelsDriver {

class ModelWatch {
public:
    // The lines since the last update, in the order of the root's models.
    std::vector<std::string> update(ClientCore::Models::UserModels *root);

    // What a model shows: its kind word, its identity and the text whose
    // change is reported (the name and state); false for a model not shown.
    struct Look {
        std::string kind;
        std::string id;
        std::string name;
        std::string state;
    };
    static bool look(ClientCore::Models::Model *model, Look *out);

private:
    std::map<const ClientCore::Models::Model *, Look> m_seen;
};

} // namespace ModelsDriver
