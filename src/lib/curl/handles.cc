/*
 * Names an option for error messages, falling back to its number when libcurl doesn't know it.
 */
#include "lib/curl/handles.h"

namespace vandrell {

std::string easy_option_name(CURLoption option) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  if (known == nullptr) return "CURLOPT " + std::to_string(static_cast<int>(option));
  return std::string{"CURLOPT_"} + known->name;
}

}  // namespace vandrell
