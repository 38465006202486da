// Precompiled header of window tests: the window targets' one plus GoogleTest and GoogleMock.
#pragma once

#include "cmake/vt_pch_gui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/uiaction.h>
