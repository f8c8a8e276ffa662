// The values of one event-feed entry. Built by compose_item, sent by
// add_feed_item, then dropped.
#pragma once

#include <string>
#include <vector>

namespace vandrell {

struct FeedItem {
  std::string icon;
  std::string title;
  std::string body;
  std::vector<std::string> image_list;
  std::string timestamp;
  std::string footer;
  bool video = false;
  // The link a tap opens, sent under "url"; empty when there is none.
  std::string url;
};

}  // namespace vandrell
