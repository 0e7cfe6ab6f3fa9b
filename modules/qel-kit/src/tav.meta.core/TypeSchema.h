#pragma once

#include <string>
#include <vector>

namespace tav::meta::core {

// Texts are UTF-8. A schema carries names only: every property value and
// argument of the platform is text.

struct Parameter
{
    std::string name;
};

struct Signature
{
    std::string name;
    std::vector<Parameter> params;
};

struct Method : Signature
{
};

struct Signal : Signature
{
};

struct Property
{
    std::string name;
};

// Lists may hold several entries with one name: nothing checks for duplicates.
struct TypeSchema
{
    std::string type;
    std::vector<Method> methods;
    std::vector<Signal> signalList;
    std::vector<Property> properties;
};

bool operator==(const Parameter& a, const Parameter& b);
bool operator!=(const Parameter& a, const Parameter& b);
bool operator==(const Signature& a, const Signature& b);
bool operator!=(const Signature& a, const Signature& b);
bool operator==(const Property& a, const Property& b);
bool operator!=(const Property& a, const Property& b);
bool operator==(const TypeSchema& a, const TypeSchema& b);
bool operator!=(const TypeSchema& a, const TypeSchema& b);

} // namespace tav::meta::core
