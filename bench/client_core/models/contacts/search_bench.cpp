// The search box over a large address book: one keystroke runs
// matchesSearchString over every contact on the GUI thread, so the whole
// pass must stay well inside one frame (16 ms) for 10,000 contacts. Measured
// with no brand rules and with a partial input rule, which is applied once
// per contact that has an XMPP address.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client_core/models/base/user_models_base.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_creator.h"
#include "client_core/models/contacts/contact_root.h"

using namespace ClientCore::Models;

namespace {

// Ten thousand contacts, the count the frame budget is set for; it also scales SetItemsProcessed,
// so the reported rate is contacts searched per second.
constexpr int kContacts = 10000;

// The event and reference hooks are overridden with empty bodies, so creating, editing and
// releasing these contacts sets off nothing beyond Contact's own code.
class BenchContact : public Contact {
public:
    explicit BenchContact(ContactRootInterface *root) : Contact(root, ContactCreation()) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Only what making, editing and searching contacts reaches.
class BenchRoot : public UserModelsBase, public ContactRootInterface {
public:
    // m_initialising is cleared in the constructor, before searchAll creates any contact against
    // this root.
    BenchRoot() { m_initialising = false; }
    UserModelsBase *modelsBase() override { return this; }
    // Returned by reference, so forwardRules assigned in searchAll after construction are what
    // every contact reads.
    const ClientCore::Branding::BrandingData &brandingData() override { return branding; }
    bool chatAllowed() override { return true; }
    int64_t currentTime() override { return 0; }
    // No own JID is written; the returned length is always zero.
    uint32_t ownJid(char *buffer, uint32_t size) override { return 0; }
    ContactList *contactList() override { return nullptr; }
    ContactList *recentContactsList() override { return nullptr; }
    void contactCreated(Contact *) override {}
    void contactDestroyed(Contact *) override {}
    void activityContactChanged(Contact *) override {}
    void activityContactTouched(Contact *) override {}
    void activityConversationCleared(Contact *) override {}
    bool sendChatMessage(const char *, const char *, const char *) override { return false; }
    bool answerSubscription(const char *, const char *, bool) override { return false; }
    void rosterAdd(const char *, const char *) override {}
    void rosterRemove(const char *) override {}
    bool addFavourite(const FavouriteRecord &, ContactCreator *) override { return false; }
    void modifyFavourite(const FavouriteRecord &) override {}
    void removeFavourite(const WqGuid &) override {}
    // Starts with no forward rules, which is the state the no-rule run measures.
    ClientCore::Branding::BrandingData branding;
};

void searchAll(benchmark::State &state, bool withRule)
{
    BenchRoot root;
    // The rule is installed before any contact exists, so all 10,000 contacts are built and
    // searched under the same branding.
    if (withRule)
        root.branding.forwardRules = {ClientCore::Branding::MangleRule("/ /./", true)};
    std::vector<BenchContact *> contacts;
    // Creation here and release at the end both run between a lockEvents and its matching
    // unlockEvents on the root.
    root.lockEvents(__FILE__, __LINE__);
    for (int i = 0; i < kContacts; ++i)
        contacts.push_back(new BenchContact(&root));
    root.unlockEvents(__FILE__, __LINE__);
    for (int i = 0; i < kContacts; ++i) {
        BenchContact *c = contacts[i];
        // The edit is opened and never committed, so the names and methods below exist only in the
        // contact, where the search reads them.
        c->beginEdit(); // no write-back
        std::string n = std::to_string(i);
        c->setNames(("First" + n).c_str(), ("Last" + n).c_str(), ("Display Name " + n).c_str());
        c->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_ROSTER, ("user." + n + "@example.net").c_str(), 0);
        c->addMethod("Phone", CONTACT_METHOD_TYPE_PHONE, CONTACT_SOURCE_FAVOURITES, ("555" + n).c_str(), 0);
    }
    for (auto _ : state) {
        int matches = 0;
        // Each pass tests every contact against the same string; which ones match is decided by
        // matchesSearchString alone.
        for (BenchContact *c : contacts)
            matches += c->matchesSearchString("user 99") ? 1 : 0;
        // Passing the count to DoNotOptimize keeps the compiler from dropping the search calls
        // whose results would otherwise go unused.
        benchmark::DoNotOptimize(matches);
    }
    // Iterations times 10,000: 50 passes report 500,000 items.
    state.SetItemsProcessed(state.iterations() * kContacts);
    root.lockEvents(__FILE__, __LINE__);
    for (BenchContact *c : contacts) {
        // Each contact is released from the root before it is deleted, all while events are
        // locked.
        c->release(&root, __FILE__, __LINE__);
        delete c;
    }
    root.unlockEvents(__FILE__, __LINE__);
}

// Baseline: the root's branding keeps its default, empty forwardRules.
void BM_SearchTenThousandContacts(benchmark::State &state) { searchAll(state, false); }
void BM_SearchTenThousandContactsWithPartialRule(benchmark::State &state) { searchAll(state, true); }

} // namespace

BENCHMARK(BM_SearchTenThousandContacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTenThousandContactsWithPartialRule)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
