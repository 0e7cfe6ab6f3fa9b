#pragma once

// Older name of the document functions; include json/JsonUtilities.h instead.
#include "json/JsonUtilities.h"
