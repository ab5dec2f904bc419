// The chat home's conversations file, read by its one-pass reader; what it reads is written again.
#include <exception>

#include "services/chat/conversation_codec.h"
#include "services/chat/conversation_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pavlune;
    try {
        const ConversationFile file =
            readConversationFile(std::string_view(reinterpret_cast<const char*>(data), size));
        LocalOffsets offsets;
        for (const Conversation& record : file.records)
            (void)dumpLenient(conversation_codec::encodeConversation(record, record.messages, &offsets));
    } catch (const std::exception&) {
        // Text that is not JSON, nested too deep, or with a count that is not a number.
    }
    return 0;
}
