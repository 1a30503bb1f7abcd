// The service's project list kept between the gateway's requests.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "web/project_api.h"

namespace ksl::web {
namespace {

using std::chrono::milliseconds;

// Builds a one-entry list whose entry number records which read made it, so a test can tell which
// read the cache returned.
std::vector<client::ProjectEntry> ListOf(int32_t no) {
  client::ProjectEntry entry;
  entry.no = no;
  return {entry};
}

TEST(ProjectListCacheTest, AFreshListIsReadOnceAndAFailedReadKeepsNothing) {
  ProjectListCache cache(milliseconds(60000));
  int reads = 0;
  // The reader throws and Get passes the exception on without keeping anything, so the next Get
  // must call its reader again.
  EXPECT_THROW(cache.Get([&]() -> std::vector<client::ProjectEntry> {
    ++reads;
    throw std::runtime_error("the service is gone");
  }),
               std::runtime_error);
  for (int i = 0; i < 3; ++i) {
    const ProjectListCache::Projects got = cache.Get([&] { return ListOf(++reads); });
    ASSERT_EQ(got->size(), 1U);
    EXPECT_EQ(got->front().no, 2);  // the first good read, kept
  }
  // One failed read and one good read happened, and the last two Gets were served within the 60000
  // ms lifetime.
  EXPECT_EQ(reads, 2);
}

TEST(ProjectListCacheTest, WithNoLifetimeEveryRequestReadsTheList) {
  // A zero lifetime makes every Get call the reader, so the entry numbers run 1, 2, 3.
  ProjectListCache cache(milliseconds(0));
  int reads = 0;
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(cache.Get([&] { return ListOf(++reads); })->front().no, i);
}

}  // namespace
}  // namespace ksl::web
