/*
 * Converts a batch of whiteboard messages to and from one JSON array text. Encoding splices each
 * message's stored text between commas. Decoding parses the array with cJSON and reprints each
 * element as compact text.
 */
#include "media/video/whiteboard/whiteboard_json.h"

#include <cjson/cJSON.h>

namespace whiteboard {

void messagesToJsonText(const std::vector<Message> &messages, std::string &out)
{
    out = "[";
    for (size_t i = 0; i < messages.size(); i++) {
        if (i != 0)
            out += ",";
        // An empty text is written as null rather than leaving an empty slot between commas.
        out += messages[i].json_text.empty() ? "null" : messages[i].json_text;
    }
    out += "]";
}

bool messagesFromJsonText(std::vector<Message> &messages, const char *text)
{
    cJSON *root = cJSON_Parse(text);
    if (root == nullptr || !cJSON_IsArray(root)) {
        cJSON_Delete(root);
        return false;
    }
    // Elements gather here first, so any failure leaves messages unchanged.
    std::vector<Message> parsed;
    for (cJSON *item = root->child; item != nullptr; item = item->next) {
        char *printed = cJSON_PrintUnformatted(item);
        if (printed == nullptr) {
            cJSON_Delete(root);
            return false;
        }
        parsed.push_back(Message{printed});
        cJSON_free(printed);
    }
    cJSON_Delete(root);
    messages.insert(messages.end(), parsed.begin(), parsed.end());
    return true;
}

} // namespace whiteboard
