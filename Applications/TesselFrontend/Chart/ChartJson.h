#pragma once
// JSON text for the chart settings file. The JSON library reads real
// numbers through a stream in the global locale, so under a decimal comma
// "12.5" would come back as 12; this reader always reads them in the
// classic form.
#include <string>

#include <json/value.h>

namespace ChartJson {

// Comments are allowed and dropped. False with a message on a syntax error.
bool Parse(const std::string& text, Json::Value& root, std::string& errors);

// Tab indentation, members in name order, a line end after the document.
std::string Write(const Json::Value& root);

}  // namespace ChartJson
