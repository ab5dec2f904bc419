// An answer of the Feishu accounts service or OpenAPI, judged as each of the requests that can
// receive it.
#include "harness/im_service/feishu_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const pavlune::Json answer = pavlune::parseJsonOrDiscarded(text);
    (void)pavlune::feishuOffersClientSecret(answer);
    try {
        (void)pavlune::feishuTicketOf(answer, QStringLiteral("desktop/pavlune-app"), QStringLiteral("PVA 助手"),
                                      QStringLiteral("d"), QStringLiteral("addons"));
    } catch (const pavlune::FeishuDirectException&) {
    }
    for (const bool canSwitch : {true, false})
        (void)pavlune::feishuPollResultOf(answer, canSwitch);
    try {
        (void)pavlune::feishuTenantTokenOf(answer);
    } catch (const pavlune::FeishuDirectException&) {
    }
    (void)pavlune::feishuSendResultOf(200, answer).toJson().dump();
    return 0;
}
