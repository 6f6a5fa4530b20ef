# Fake of the maker's set-up stage library. The two flags are files under
# $FAKE_OPENWRT_STATE/flags; every function records its call and answers by
# its exit status (0 = yes / done). exit/<function> can make a call fail.

_kelo_state="${FAKE_OPENWRT_STATE:-/var/lib/fake-openwrt}"

_kelo_call() {
	mkdir -p "$_kelo_state/flags"
	printf '["%s"]\n' "$1" >>"$_kelo_state/calls.jsonl"
	if [ -f "$_kelo_state/exit/$1" ]; then
		_kelo_code=$(head -n 1 "$_kelo_state/exit/$1")
		tail -n +2 "$_kelo_state/exit/$1" >&2
		[ "${_kelo_code:-0}" = 0 ] || return "$_kelo_code"
	fi
	return 0
}

is_factory_default() {
	_kelo_call is_factory_default || return $?
	[ -f "$_kelo_state/flags/factory_default" ]
}

is_setup_pending() {
	_kelo_call is_setup_pending || return $?
	[ -f "$_kelo_state/flags/setup_pending" ]
}

unset_factory_default() {
	_kelo_call unset_factory_default || return $?
	rm -f "$_kelo_state/flags/factory_default"
}

unset_setup_pending() {
	_kelo_call unset_setup_pending || return $?
	rm -f "$_kelo_state/flags/setup_pending"
}
