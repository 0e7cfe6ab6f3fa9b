#pragma once

// FromJsonConverter<T> / ToJsonConverter<T> with every generic version:
// QString, std::string, bool, numbers, long long (decimal text), QByteArray
// (Base64), enumeration values (key text or number), QJsonObject, QJsonArray,
// QDate/QDateTime, std::array, sequences, pairs and ordered maps.

#include "json/ConverterBase.h"
#include "json/FromJson.h"
#include "json/parsers/Containers.h"
#include "json/parsers/Enum.h"
#include "json/parsers/General.h"
#include "json/parsers/QDate.h"
#include "json/parsers/QJsonTypes.h"
#include "json/parsers/QString.h"
