#include "app/verify_payload.hpp"

#include "app/console.hpp"
#include "engine/embedded_payload.hpp"
#include "engine/i18n.hpp"
#include "engine/payload.hpp"

namespace zarvo {

int run_verify_payload() {
    // Console lines follow the display language; nothing else of the machine is read.
    const std::string_view language = display_language();
    const PayloadDescriptor payload = embedded_payload();
    // Nothing can cancel this run: it ends when the whole payload has been checked.
    const CancelFlag never{false};

    if (auto verified = verify_payload_stream(payload, never, ignore_progress); !verified) {
        return report_error(language, verified.error());
    }
    if (auto unpacked = extract_payload(payload, discard_output(), never, ignore_progress); !unpacked) {
        return report_error(language, unpacked.error());
    }
    say(language, "silent.payloadOk");
    return 0;
}

}  // namespace zarvo
