#!/usr/bin/env python3
"""Starts moto's server on 127.0.0.1 with request signatures checked, for the storage tests.

moto 5.2.1 has two faults that a correct client trips over once signatures are checked:
- it rebuilds the canonical request from its decoded view of the URI, so a correctly signed
  request fails with SignatureDoesNotMatch whenever the path or the query holds "+", non-ASCII
  characters or an encoded "/" (every listing with a prefix). Here the canonical request is built
  from the raw request target, path and query exactly as the client sent them;
- it answers 500 to every unsigned request, AssumeRoleWithWebIdentity included, which AWS serves
  unsigned. Here that call goes through unsigned.

Before serving, the launcher creates an IAM role that may do everything and, when asked, an
assumed-role session of that role with fixed credentials, so that a test can sign requests
without calling STS first.

The server ends with the process that started it, however that one ends (parent_watch.py).

    moto_launcher.py --port 5000 [--role-name NAME]
                     [--session ACCESS_KEY_ID SECRET_ACCESS_KEY SESSION_TOKEN]
"""

import argparse
import json
import logging
import os
import signal
import sys

from parent_watch import end_with_parent

UNUSABLE_MOTO = 3  # exit status when moto is missing or not the version patched here
os.environ["INITIAL_NO_AUTH_ACTION_COUNT"] = "0"  # read by moto.settings at import

try:
    import moto
    from moto import server, settings
    from moto.core.authorization import ActionAuthenticatorMixin
    from moto.core.responses import BaseResponse
    from moto.iam.models import iam_backends
    from moto.sts.models import sts_backends
except ImportError as error:
    print(f"moto_launcher: moto is not installed in {sys.executable}: {error}", file=sys.stderr)
    sys.exit(UNUSABLE_MOTO)

EXPECTED_MOTO_VERSION = "5.2.1"
ACCOUNT_ID = "123456789012"  # moto's default account
ALLOW_EVERYTHING = json.dumps(
    {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}
)
TRUST_EVERYONE = json.dumps(
    {
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Principal": {"AWS": "*"}, "Action": "sts:AssumeRoleWithWebIdentity"}],
    }
)


def patch_moto():
    original_setup_class = BaseResponse.setup_class
    original_authenticate = ActionAuthenticatorMixin._authenticate_and_authorize_action

    def setup_class(self, request, full_url, headers, *args, **kwargs):
        original_setup_class(self, request, full_url, headers, *args, **kwargs)
        # The request target as it arrived on the request line, before any decoding.
        environ = getattr(request, "environ", None) or {}
        self.raw_request_target = environ.get("RAW_URI")

    def authenticate_and_authorize_action(self, iam_request_cls, resource="*"):
        if (
            self.service_name == "sts"
            and self._get_action() == "AssumeRoleWithWebIdentity"
            and "Authorization" not in self.headers
        ):
            return
        raw_target = getattr(self, "raw_request_target", None)
        if not raw_target:
            return original_authenticate(self, iam_request_cls, resource)
        # The check reads the path and the query from self.uri.
        decoded_uri = self.uri
        self.uri = raw_target
        try:
            return original_authenticate(self, iam_request_cls, resource)
        finally:
            self.uri = decoded_uri

    BaseResponse.setup_class = setup_class
    ActionAuthenticatorMixin._authenticate_and_authorize_action = authenticate_and_authorize_action


def seed_identity(role_name, session):
    iam = iam_backends[ACCOUNT_ID]["aws"]
    iam.create_role(
        role_name=role_name,
        assume_role_policy_document=TRUST_EVERYONE,
        path="/",
        permissions_boundary=None,
        description="storage tests",
        tags=[],
        max_session_duration=None,
    )
    iam.put_role_policy(role_name, "allow-everything", ALLOW_EVERYTHING)
    if not session:
        return
    access_key_id, secret_access_key, session_token = session
    assumed = sts_backends[ACCOUNT_ID]["aws"].assume_role(
        region_name="us-east-1",
        role_session_name="storage-tests",
        role_arn=f"arn:aws:iam::{ACCOUNT_ID}:role/{role_name}",
        policy=None,
        duration=24 * 3600,
        external_id=None,
    )
    # Give the session the fixed credentials; IAM finds a key by its id.
    key = iam.access_keys.pop(assumed.access_key.physical_resource_id)
    key.access_key_id = access_key_id
    key.secret_access_key = secret_access_key
    iam.access_keys[key.physical_resource_id] = key
    assumed.access_key_id = access_key_id
    assumed.secret_access_key = secret_access_key
    assumed.session_token = session_token


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--role-name", default="storage-tests")
    parser.add_argument("--session", nargs=3, metavar=("ACCESS_KEY_ID", "SECRET_ACCESS_KEY", "SESSION_TOKEN"))
    args = parser.parse_args()
    end_with_parent(signal.SIGKILL)

    if moto.__version__ != EXPECTED_MOTO_VERSION:
        # The patch replaces two of moto's internals; another version may have moved them.
        print(f"moto_launcher: needs moto {EXPECTED_MOTO_VERSION}, found {moto.__version__}", file=sys.stderr)
        sys.exit(UNUSABLE_MOTO)
    assert settings.INITIAL_NO_AUTH_ACTION_COUNT == 0
    patch_moto()
    seed_identity(args.role_name, args.session)
    logging.getLogger("werkzeug").setLevel(logging.ERROR)  # no line per request
    server.main(["--host", "127.0.0.1", "--port", str(args.port)])


if __name__ == "__main__":
    main()
