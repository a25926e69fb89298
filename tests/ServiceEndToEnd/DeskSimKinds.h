#pragma once
// The requests desk-sim can post (--request WORD) and their types in the
// request block.
#include "DataStore.h"

namespace e2e {

struct DeskSimKind {
  const char* word;
  CDataStore::ERequestType type;
};

inline constexpr DeskSimKind kDeskSimKinds[] = {
    {"current", CDataStore::REQUEST_GET_CURRENT_WEATHER}, {"config", CDataStore::REQUEST_GET_CONFIG},
    {"set-config", CDataStore::REQUEST_SET_CONFIG},       {"set-time", CDataStore::REQUEST_SET_TIME},
    {"register", CDataStore::REQUEST_FIRST_TIME_CONFIG},
};

}  // namespace e2e
