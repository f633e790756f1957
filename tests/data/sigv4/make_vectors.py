#!/usr/bin/env python3
"""Writes vectors.json beside this script: requests built and signed by botocore's own clients at a
fixed time, caught just before they would be sent, each with the inputs our signer takes (decoded
path and query, the further signed headers, the body) and the headers botocore produced.

Run it again only to add cases: python3 tests/data/sigv4/make_vectors.py
"""

import calendar
import datetime
import json
import os
import pathlib
from unittest import mock
from urllib.parse import unquote, urlsplit

os.environ["AWS_CONFIG_FILE"] = os.devnull
os.environ["AWS_SHARED_CREDENTIALS_FILE"] = os.devnull

import botocore.auth  # noqa: E402
import botocore.session  # noqa: E402
from botocore.config import Config  # noqa: E402

SIGNED_AT = datetime.datetime(2024, 5, 1, 12, 34, 56)
ACCESS_KEY_ID = "AKIDEXAMPLE0TARVO001"
SECRET_ACCESS_KEY = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
SESSION_TOKEN = "IQoJb3JpZ2luX2VjEXAMPLE/session+token=="
# Headers that our signer adds itself; every other signed header is an input.
OWN_HEADERS = {"host", "x-amz-date", "x-amz-content-sha256", "x-amz-security-token"}
KEY = "images/original/user-1/dev 1/20240501/12/a+b 写真 日本~100%=.JPG"


class Caught(Exception):
    pass


def make_client(service, region, session_token=None, endpoint_url=None, addressing_style=None):
    config = Config(
        region_name=region,
        signature_version="s3v4" if service == "s3" else "v4",
        s3={"addressing_style": addressing_style} if addressing_style else None,
        request_checksum_calculation="when_required",
        response_checksum_validation="when_required",
        retries={"max_attempts": 1},
    )
    return botocore.session.Session().create_client(
        service,
        region_name=region,
        endpoint_url=endpoint_url,
        aws_access_key_id=ACCESS_KEY_ID,
        aws_secret_access_key=SECRET_ACCESS_KEY,
        aws_session_token=session_token,
        config=config,
    )


def split_query(query):
    pairs = []
    for part in query.split("&") if query else []:
        name, _, value = part.partition("=")
        pairs.append([unquote(name), unquote(value)])
    return pairs


def capture(name, client, operation, **params):
    caught = {}

    def before_send(request, **_):
        caught["request"] = request
        raise Caught()

    client.meta.events.register("before-send", before_send)
    with mock.patch.object(botocore.auth, "get_current_datetime", return_value=SIGNED_AT):
        try:
            getattr(client, operation)(**params)
        except Caught:
            pass
        finally:
            client.meta.events.unregister("before-send", before_send)
    request = caught["request"]
    headers = {k.lower(): v.decode() if isinstance(v, bytes) else v for k, v in request.headers.items()}
    authorization = headers["authorization"]
    signed = authorization.split("SignedHeaders=")[1].split(",")[0].split(";")
    credential = authorization.split("Credential=")[1].split(",")[0].split("/")
    url = urlsplit(request.url)
    body = request.body or b""
    if hasattr(body, "read"):
        body = body.read()
    return {
        "name": name,
        "input": {
            "method": request.method,
            "host": botocore.auth._host_from_url(request.url),
            "path": unquote(url.path),
            "query": split_query(url.query),
            "headers": [[h, headers[h]] for h in signed if h not in OWN_HEADERS],
            "payload": body.decode("utf-8") if isinstance(body, bytes) else body,
            "region": credential[2],
            "service": credential[3],
            "access_key_id": ACCESS_KEY_ID,
            "secret_access_key": SECRET_ACCESS_KEY,
            "session_token": client._request_signer._credentials.token or "",
            "unix_time": calendar.timegm(SIGNED_AT.timetuple()),
        },
        "expected": {
            "path": url.path,
            "query": url.query,
            "headers": {h: headers[h] for h in ["authorization", *sorted(OWN_HEADERS - {"host"})] if h in headers},
        },
    }


def main():
    s3 = make_client("s3", "ap-northeast-1")
    s3_token = make_client("s3", "ap-northeast-1", session_token=SESSION_TOKEN)
    s3_loopback = make_client(
        "s3", "us-east-1", SESSION_TOKEN, endpoint_url="http://127.0.0.1:45678", addressing_style="path"
    )
    logs = make_client("logs", "ap-northeast-1", session_token=SESSION_TOKEN)
    vectors = [
        capture("get object, key with plus, blanks, Japanese, tilde, percent and slashes", s3, "get_object",
                Bucket="tarvo-photos", Key=KEY),
        capture("get object with a session token", s3_token, "get_object", Bucket="tarvo-photos", Key=KEY),
        capture("head object, path style on a loopback port", s3_loopback, "head_object", Bucket="tarvo-photos",
                Key=KEY),
        capture("list devices: prefix and delimiter", s3_token, "list_objects_v2", Bucket="tarvo-photos",
                Prefix="images/original/user-1/", Delimiter="/"),
        capture("list images: prefix, start-after and continuation token", s3_token, "list_objects_v2",
                Bucket="tarvo-photos", Prefix="images/original/user-1/dev 1/",
                StartAfter="images/original/user-1/dev 1/20240501/12",
                ContinuationToken="1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM="),
        capture("put log events: JSON body and X-Amz-Target", logs, "put_log_events",
                logGroupName="zelk-prd-Vo-LogGroup", logStreamName="zelk-prd-Vo-S3AccessLog",
                logEvents=[{"timestamp": 1714566896000, "message": '{"UUID":"ユーザー","OS":"Windows"}'}]),
    ]
    out = pathlib.Path(__file__).with_name("vectors.json")
    out.write_text(json.dumps(vectors, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
