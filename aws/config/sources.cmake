# Sources of the AWS configuration loader, added to kel_aws.
target_sources(kel_aws PRIVATE)
