#!/usr/bin/env python3
"""Proves moto_launcher.py with requests that botocore signs: run by ctest."""

import contextlib
import ctypes
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

os.environ["AWS_CONFIG_FILE"] = os.devnull
os.environ["AWS_SHARED_CREDENTIALS_FILE"] = os.devnull

import botocore.session  # noqa: E402
from botocore import UNSIGNED  # noqa: E402
from botocore.config import Config  # noqa: E402
from botocore.exceptions import ClientError  # noqa: E402

LAUNCHER = pathlib.Path(__file__).with_name("moto_launcher.py")
ROLE_ARN = "arn:aws:iam::123456789012:role/launcher-tests"
SESSION = ("ASIALAUNCHERTEST0001", "launcher-secret", "launcher-session-token")
KEY = "images/original/user-1/dev 1/20240501/12/a+b 写真 日本~100%=.JPG"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class MotoLauncherTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        port = free_port()
        cls.endpoint = f"http://127.0.0.1:{port}"
        cls.server = subprocess.Popen(
            [sys.executable, str(LAUNCHER), "--port", str(port), "--role-name", "launcher-tests", "--session", *SESSION],
            start_new_session=True,
        )
        deadline = time.monotonic() + 60
        while True:
            if cls.server.poll() is not None:
                raise RuntimeError(f"moto launcher exited with status {cls.server.returncode}")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        cls.session = botocore.session.Session()

    @classmethod
    def tearDownClass(cls):
        os.killpg(cls.server.pid, 15)
        cls.server.wait()

    def client(self, service, credentials, **config):
        access_key_id, secret_access_key, session_token = credentials
        return self.session.create_client(
            service,
            region_name="ap-northeast-1",
            endpoint_url=self.endpoint,
            aws_access_key_id=access_key_id,
            aws_secret_access_key=secret_access_key,
            aws_session_token=session_token,
            config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}, **config),
        )

    def s3_with_bucket(self, bucket):
        s3 = self.client("s3", SESSION)
        s3.create_bucket(Bucket=bucket, CreateBucketConfiguration={"LocationConstraint": "ap-northeast-1"})
        return s3

    def test_unsigned_web_identity_call_answers_with_usable_credentials(self):
        sts = self.client("sts", (None, None, None), signature_version=UNSIGNED)
        answer = sts.assume_role_with_web_identity(
            RoleArn=ROLE_ARN, RoleSessionName="launcher", WebIdentityToken="header.payload.signature"
        )
        credentials = answer["Credentials"]
        for field in ("AccessKeyId", "SecretAccessKey", "SessionToken"):
            self.assertTrue(credentials[field], field)
        s3 = self.client(
            "s3", (credentials["AccessKeyId"], credentials["SecretAccessKey"], credentials["SessionToken"])
        )
        s3.create_bucket(Bucket="launcher-web-identity", CreateBucketConfiguration={"LocationConstraint": "ap-northeast-1"})
        self.assertEqual(s3.list_objects_v2(Bucket="launcher-web-identity")["KeyCount"], 0)

    def test_key_with_plus_and_japanese_characters_is_accepted(self):
        s3 = self.s3_with_bucket("launcher-keys")
        s3.put_object(Bucket="launcher-keys", Key=KEY, Body=b"photo bytes")
        self.assertEqual(s3.get_object(Bucket="launcher-keys", Key=KEY)["Body"].read(), b"photo bytes")
        self.assertEqual(s3.head_object(Bucket="launcher-keys", Key=KEY)["ContentLength"], 11)

    def test_listing_with_prefix_start_after_and_continuation_is_accepted(self):
        s3 = self.s3_with_bucket("launcher-listing")
        prefix = "images/original/user-1/dev 1/"
        keys = [f"{prefix}2024050{day}/12/写真+{day}.jpg" for day in range(1, 5)]
        for key in keys:
            s3.put_object(Bucket="launcher-listing", Key=key, Body=b"x")
        listed, token = [], None
        while True:
            page = s3.list_objects_v2(
                Bucket="launcher-listing",
                Prefix=prefix,
                StartAfter=keys[0],
                MaxKeys=1,
                **({"ContinuationToken": token} if token else {}),
            )
            listed += [item["Key"] for item in page.get("Contents", [])]
            if not page["IsTruncated"]:
                break
            token = page["NextContinuationToken"]
        self.assertEqual(listed, keys[1:])
        devices = s3.list_objects_v2(Bucket="launcher-listing", Prefix="images/original/user-1/", Delimiter="/")
        self.assertEqual([p["Prefix"] for p in devices["CommonPrefixes"]], [prefix])

    def test_request_signed_with_a_wrong_secret_is_refused(self):
        self.s3_with_bucket("launcher-refused")
        wrong = self.client("s3", (SESSION[0], "not-the-secret", SESSION[2]))
        with self.assertRaises(ClientError) as refused:
            wrong.list_objects_v2(Bucket="launcher-refused", Prefix="images/")
        self.assertEqual(refused.exception.response["Error"]["Code"], "SignatureDoesNotMatch")
        self.assertEqual(refused.exception.response["ResponseMetadata"]["HTTPStatusCode"], 403)

    def test_signed_json_request_to_cloudwatch_logs_is_accepted(self):
        logs = self.client("logs", SESSION)
        logs.create_log_group(logGroupName="launcher-group")
        logs.create_log_stream(logGroupName="launcher-group", logStreamName="launcher-stream")
        message = '{"UUID":"ユーザー","OS":"Windows"}'
        logs.put_log_events(
            logGroupName="launcher-group",
            logStreamName="launcher-stream",
            logEvents=[{"timestamp": int(time.time() * 1000), "message": message}],
        )
        events = logs.get_log_events(logGroupName="launcher-group", logStreamName="launcher-stream")["events"]
        self.assertEqual([event["message"] for event in events], [message])


# Stands for a test that started a server: starts the launcher as the tests do (in a session of
# its own, out of reach of the terminal's Ctrl-C), records its own and the server's pid and
# reports progress until it is stopped, as a test at work writes to its output.
TEST_HOLDING_A_SERVER = """
import os, subprocess, sys, time
launcher, port, pid_file = sys.argv[1:]
server = subprocess.Popen([sys.executable, launcher, "--port", port], start_new_session=True)
with open(pid_file + ".part", "w") as out:
    out.write(f"{os.getpid()} {server.pid}")
os.replace(pid_file + ".part", pid_file)
while True:
    print("working", flush=True)
    time.sleep(0.2)
"""


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def port_answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def has_ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return True
    return state == "Z"


def reap_orphans():
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


class ServerEndsWithItsTestTest(unittest.TestCase):
    """A killed test, or a killed test run, leaves no server behind and no port taken."""

    @classmethod
    def setUpClass(cls):
        # Orphans of the processes started here become this process's children, so that the
        # server's end can be awaited (and a kept server stopped) whoever started it.
        PR_SET_CHILD_SUBREAPER = 36
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1)

    def start_test_holding_a_server(self, work, runner):
        port = free_port()
        pid_file = os.path.join(work, "pids")
        script = os.path.join(work, "holds_a_server.py")
        with open(script, "w") as out:
            out.write(TEST_HOLDING_A_SERVER)
        command = [sys.executable, script, str(LAUNCHER), str(port), pid_file]
        if runner == "ctest":
            with open(os.path.join(work, "CTestTestfile.cmake"), "w") as tests:
                tests.write("add_test(holds_a_server {})\n".format(" ".join(f'"{arg}"' for arg in command)))
            killed = subprocess.Popen(["ctest", "--test-dir", work, "--timeout", "600"], stdout=subprocess.DEVNULL)
        else:
            killed = subprocess.Popen(command, stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: killed.poll() is None and killed.kill())
        wait_until(lambda: os.path.exists(pid_file) and port_answers(port), "the server to answer")
        with open(pid_file) as recorded:
            test, server = map(int, recorded.read().split())
        return killed, test, server, port

    def test_server_ends_when_its_starter_is_killed(self):
        # "ctest": the run is killed, the test goes on until its next output finds no reader.
        for killed_process in ("test", "ctest"):
            with self.subTest(killed=killed_process), tempfile.TemporaryDirectory() as work:
                killed, test, server, port = self.start_test_holding_a_server(work, killed_process)
                os.kill(killed.pid, signal.SIGKILL)
                killed.wait()
                try:
                    wait_until(lambda: has_ended(server), "the server to end", seconds=30)
                except AssertionError:
                    for kept in (test, server):
                        with contextlib.suppress(ProcessLookupError):
                            os.kill(kept, signal.SIGKILL)
                    raise
                finally:
                    reap_orphans()
                # A killed server's threads may outlive its main one for a moment; the port closes with the last.
                wait_until(lambda: not port_answers(port), f"127.0.0.1:{port} to close", seconds=30)


if __name__ == "__main__":
    unittest.main()
