// The library header set plus the test frameworks, compiled once for every test target.
#pragma once

#include "QelPch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
