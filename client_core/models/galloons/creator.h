#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/pairing_requests.h"

namespace ClientCore {
namespace Models {

class Galloon;

// The one-shot answer handler of a galloon lookup. Holds one reference on
// its galloon from construction to destruction and deletes itself after
// the answer. uid: the UID asked for, when the lookup was by UID.
class GalloonCreator : public WqControl::GalloonLookupResponseHandler {
public:
    GalloonCreator(Galloon *galloon, bool byUid, uint32_t uid);
    ~GalloonCreator() override;

    // XMPP receive thread; each takes the events mutex.
    void succeeded(const WqGalloonMessages::UGalloonLookupResponse &record) override;
    void failed(uint32_t status) override;

private:
    Galloon *const m_galloon;
    const bool m_byUid;
    const uint32_t m_uid;
};

} // namespace Models
} // namespace ClientCore
