// Every text of the storage side that reaches the operator (start-up notices,
// refusals of files, save failures, warnings of the start-up check), in one
// place, so that the code and the tests agree on them byte for byte. Written
// in UTF-8; the console converts them as it does its own texts.
#pragma once

namespace storage_msg {

}  // namespace storage_msg
