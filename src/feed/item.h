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
  std::string action;
  // Also send the link under "url", where other posting apps put it.
  bool url_key = false;
};

}  // namespace vandrell
