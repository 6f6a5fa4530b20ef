#pragma once
// Time zones as the API shows them: the zone's name as id and label, and
// its offset from UTC in force now.

#include <google/protobuf/repeated_ptr_field.h>

#include "dalk/time/timezone.hpp"
#include "web/shared.pb.h"

namespace dalk::api_settings {

orvane::dalk::web::Timezone to_proto_timezone(const time::Timezone& zone);
// Every zone of the built-in table, in table order, offsets as of this call.
void add_all_timezones(google::protobuf::RepeatedPtrField<orvane::dalk::web::Timezone>& out);

}  // namespace dalk::api_settings
