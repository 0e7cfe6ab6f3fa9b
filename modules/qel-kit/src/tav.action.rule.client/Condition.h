#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tav::action::rule::core {

// "expression" belongs to the platform: passed through, never interpreted.
struct ExpressionParam
{
    std::string name;
    std::optional<std::string> value;
    int expression = 0;
};

// A signal of a platform object, with parameters.
struct Event
{
    std::string object;
    std::string signal;
    std::vector<ExpressionParam> params;
};

struct Condition
{
    Event event;
};

bool operator==(const ExpressionParam& a, const ExpressionParam& b);
bool operator!=(const ExpressionParam& a, const ExpressionParam& b);
bool operator==(const Event& a, const Event& b);
bool operator!=(const Event& a, const Event& b);
bool operator==(const Condition& a, const Condition& b);
bool operator!=(const Condition& a, const Condition& b);

} // namespace tav::action::rule::core
