#pragma once
// A chat data frame exactly as the live feed sends it.
#include <string>

namespace sk::bench {

inline std::string chatFrame(const std::string& content) {
  return R"({"id":"1","type":"data","payload":{"data":{"streamMessageReceived":[{"type":"Message",)"
         R"("id":"2c7a3f4e-9b1d-4e8a-a6f2-0d5c7b9e1a34","content":")" +
         content +
         R"(","createdAt":"1600000000000","subLength":0,"sender":{"id":"user-9f8e7d6c",)"
         R"("username":"viewer42","displayname":"Viewer42",)"
         R"("avatar":"https://images.prd.dlivecdn.com/avatar/default21.png","partnerStatus":"NONE"},)"
         R"("role":"None","roomRole":"Member","subscribing":false}]}}})";
}

}  // namespace sk::bench
