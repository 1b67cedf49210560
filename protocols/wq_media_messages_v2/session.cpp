/*
 * Carries the version 1 session offer and answer under the "/mediav2" namespace. The writers pass
 * that namespace to the version 1 writers. The readers match "/mediav2" elements, and the wrapping
 * reader maps the namespace back to "/media" before the version 1 reader sees each callback.
 */
#include "protocols/wq_media_messages_v2/session.h"

#include "protocols/control_payload_values/control_payload_values.h"

namespace WqMediaMessagesV2 {

void writeSessionOffer(TextWriter &writer, const WqMediaMessages::SessionOffer &offer)
{
    WqMediaMessages::writeSessionOffer(writer, offer, wq_namespace(WQ_NAMESPACE_MEDIA_V2));
}

void writeSessionAnswer(TextWriter &writer, const WqMediaMessages::SessionAnswer &answer)
{
    WqMediaMessages::writeSessionAnswer(writer, answer, wq_namespace(WQ_NAMESPACE_MEDIA_V2));
}

// Nothing to write: the response is an empty result.
void writeSessionOfferResponse(TextWriter &) {}

void writeSessionAnswerResponse(TextWriter &) {}

void rewriteMediaV2Namespace(const char **uri, uint32_t *uriLength)
{
    // Only an exact "/mediav2" match is mapped; any other uri pointer and length are left
    // untouched.
    if (wq_namespace_equals(WQ_NAMESPACE_MEDIA_V2, *uri, *uriLength)) {
        *uri = wq_namespace(WQ_NAMESPACE_MEDIA);
        *uriLength = wq_namespace_length(WQ_NAMESPACE_MEDIA);
    }
}

bool SessionOfferReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Matching uses the version 2 namespace, since it runs on the element as received, before any
    // rewrite.
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA_V2, uri, uriLength, name, nameLength, "sessionOffer");
}

bool SessionAnswerReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA_V2, uri, uriLength, name, nameLength, "sessionAnswer");
}

} // namespace WqMediaMessagesV2
