#!/usr/bin/env python3
"""Reads back from the stand-in's moto what the acceptance test checks, with the tests' python, which
carries boto3 (the test itself runs on Debian's, which carries python-dbusmock). Prints JSON.

  moto_query.py <endpoints.json> log-events              the usage log's events
  moto_query.py <endpoints.json> last-modified BUCKET KEY  the object's time (Unix seconds)
"""
import json
import sys

import boto3


def main(endpoints_file, query, *arguments):
    with open(endpoints_file, encoding='utf-8') as file:
        endpoints = json.load(file)
    credentials = endpoints['moto_credentials']

    def client(service):
        return boto3.client(service, endpoint_url=endpoints['moto'], region_name=endpoints['region'],
                            aws_access_key_id=credentials['access_key_id'],
                            aws_secret_access_key=credentials['secret_access_key'],
                            aws_session_token=credentials['session_token'])
    if query == 'log-events':
        usage = endpoints['usage_log']
        answer = client('logs').get_log_events(logGroupName=usage['group'], logStreamName=usage['stream'],
                                               startFromHead=True)['events']
    elif query == 'last-modified':
        bucket, key = arguments
        answer = int(client('s3').head_object(Bucket=bucket, Key=key)['LastModified'].timestamp())
    else:
        raise SystemExit('unknown query ' + query)
    print(json.dumps(answer))


if __name__ == '__main__':
    main(*sys.argv[1:])
