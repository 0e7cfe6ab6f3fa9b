/*
 * Joins both base classes into one type, adding no members.
 */
#pragma once

#include "rest/MessageSubscriber.h"
#include "rest/OperationCaller.h"

namespace zef::rest {

class Client : public OperationCaller, public MessageSubscriber
{
};

} // namespace zef::rest
