// Precompiled header of GUI-free test code: the shared one plus GoogleTest and GoogleMock.
#pragma once

#include "cmake/vt_pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
