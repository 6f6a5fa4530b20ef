#!/bin/sh
# Renders the remote views in every state and the blockchain data widget at
# every size as PNGs for review:
#   tools/widget_shots.sh BUILD/dalk-display/dalk-display-render OUT_DIR
set -eu
render=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

common='{"method":"set_ready"}'

shot() {  # shot NAME STEPS...
  name=$1
  shift
  printf '[%s,\n%s]\n' "$common" "$*" > "$work/$name.json"
  "$render" --out "$out/$name.png" --script "$work/$name.json"
}

# Four remote widgets (large, medium, two small) in one scene, each state
# posted to all of them; RemoteImage pictures are 320x240, stretched.
remote_scene() {  # remote_scene KIND
  printf '{"method":"set_scenes","scenes":[{"id":"s","widgets":[
    {"id":"l","kind":"%s","size":"large","row":0,"col":0},{"id":"m","kind":"%s","size":"medium","row":0,"col":2},
    {"id":"a","kind":"%s","size":"small","row":1,"col":2},{"id":"b","kind":"%s","size":"small","row":1,"col":3}]}]}' \
    "$1" "$1" "$1" "$1"
}
post_all() {  # post_all METHOD STATE
  for w in l m a b; do
    printf ',{"method":"%s","scene":"s","widget":"%s","state":"%s"}' "$1" "$w" "$2"
  done
}

for kind in remote_image remote_widget; do
  if [ "$kind" = remote_image ]; then method=update_remote_image_widget; else method=update_remote_widget; fi
  for state in empty invalid_configuration loading image failed_to_load unexpected_error; do
    shot "${kind}_${state}" "$(remote_scene $kind)$(post_all $method $state)"
  done
  # A picture shown earlier stays, dimmed, under later statuses.
  shot "${kind}_image_then_loading" "$(remote_scene $kind)$(post_all $method image)$(post_all $method loading)"
  shot "${kind}_image_then_failed" "$(remote_scene $kind)$(post_all $method image)$(post_all $method failed_to_load)"
  shot "${kind}_full_image" \
    "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[{\"id\":\"f\",\"kind\":\"$kind\",\"size\":\"full\"}]}]},
     {\"method\":\"$method\",\"scene\":\"s\",\"widget\":\"f\",\"state\":\"image\"}"
done

# The blockchain data widget at every size, with statistics and without.
stats='{"method":"set_difficulty_stats","data":{"difficulty":110451907374649.2,"estimated_adjustment":0.0152,
   "estimated_adjustment_date":"2027-01-03T10:00:00","previous_adjustment":-0.021,"block_epoch":1200,"epoch_block_time":590}},
 {"method":"set_hashrate_stats","data":{"avg_fees_per_block":0.021,"current_hashrate":8.1e20,"fees_percent":1.3,
   "hash_price_currency":0.0521,"rev_currency":45000000}}'
chain() {  # chain ID SIZE ROW COL
  printf '{"id":"%s","kind":"blockchain_data","size":"%s","row":%s,"col":%s}' "$1" "$2" "$3" "$4"
}
shot blockchain_small "$stats, {\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[
   $(chain a small 0 0), $(chain b small 0 1), $(chain c small 1 0), $(chain d medium 1 2), $(chain e small 0 3)]}]}"
shot blockchain_small_no_stats "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(chain a small 0 0)]}]}"
shot blockchain_medium "$stats, {\"method\":\"set_btc_price\",\"data\":{\"price\":96213.5,\"percent_change_24h\":-1.84}},
   {\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(chain m medium 0 0), $(chain n medium 1 0), $(chain a small 0 2)]}]}"
difficulty='[{"x":"a","y":81},{"x":"b","y":86},{"x":"c","y":85},{"x":"d","y":92},{"x":"e","y":95},{"x":"f","y":102},{"x":"g","y":101},{"x":"h","y":110}]'
shot blockchain_large "$stats, {\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(chain l large 0 0)]}]},
   {\"method\":\"update_blockchain_hashrate\",\"scene\":\"s\",\"widget\":\"l\",\"data\":{\"difficulty\":$difficulty}}"
prices='[{"x":"a","y":91000},{"x":"b","y":93500},{"x":"c","y":92800},{"x":"d","y":95100},{"x":"e","y":94700},{"x":"f","y":96213}]'
hashrate='[{"x":"a","y":810},{"x":"b","y":790},{"x":"c","y":805},{"x":"d","y":770},{"x":"e","y":760},{"x":"f","y":748}]'
full_data="{\"method\":\"set_btc_price\",\"data\":{\"price\":96213.5,\"percent_change_24h\":2.31}},
   {\"method\":\"set_block_height\",\"height\":876543},
   {\"method\":\"update_blockchain_price_history\",\"scene\":\"s\",\"widget\":\"f\",\"data\":{\"price\":$prices}},
   {\"method\":\"update_blockchain_difficulty\",\"scene\":\"s\",\"widget\":\"f\",\"data\":{\"hashrate\":{\"global\":$hashrate}}},
   {\"method\":\"update_blockchain_hashrate\",\"scene\":\"s\",\"widget\":\"f\",\"data\":{\"difficulty\":$difficulty}},
   {\"method\":\"update_blockchain_blocks\",\"scene\":\"s\",\"widget\":\"f\",\"blocks\":[
     {\"height\":876543,\"age_seconds\":600},{\"height\":876542,\"age_seconds\":1300},{\"height\":876541,\"age_seconds\":7200}]}"
shot blockchain_full "$stats, {\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(chain f full 0 0)]}]}, $full_data"
shot blockchain_full_no_data "{\"method\":\"set_scenes\",\"scenes\":[{\"id\":\"s\",\"widgets\":[$(chain f full 0 0)]}]}"
