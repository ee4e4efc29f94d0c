"""A call message as the page side of the bridge posts it: the document's token, a sequence
number, the function's name and its arguments, as one JSON text."""

import json

# A token of the right shape (32 hex digits); the tests look for it in what the shell answers.
TOKEN = "0123456789abcdef0123456789abcdef"


def call_message(seq, name, *args, token=TOKEN):
    return json.dumps({"token": token, "seq": seq, "name": name, "args": list(args)},
                      separators=(",", ":"))
