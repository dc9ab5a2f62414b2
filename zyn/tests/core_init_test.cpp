#include <gtest/gtest.h>

#include "zyn/zyn_core.h"

TEST(CoreInit, TimerFlag) {
  ASSERT_EQ(ZYN_Init(ZYN_INIT_TIMER | ZYN_INIT_NOSIGNALS), 0);
  EXPECT_EQ(ZYN_WasInit(0), ZYN_INIT_TIMER);
  ZYN_Quit();
  EXPECT_EQ(ZYN_WasInit(0), 0u);
}
