// A lookup's answer: the HTTP status and the result document of its outcome record
// (lookup/live_lookup.h), every member and sentence of the document written here.
#pragma once

#include "lookup/live_lookup.h"
#include "service/http_types.h"

namespace tll {

// 200 with the result document for every outcome, its members in byte order of their names:
// account; autodiscovered and platform when the account is not in the accounts file; connected;
// then host, port (the trading server's) and connections when connected, with the note of an
// autodiscovered answer or filter_mismatch and its message; else reason and message, and for an
// account that could not be confirmed active_accounts and process_identity. 500 with
// {"error": ...} for an accounts entry that cannot be used.
HttpResponse lookupResponse(const LookupOutcome& outcome);

}  // namespace tll
