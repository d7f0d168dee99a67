#!/usr/local/bin/perl
use strict;
use warnings;

print "Hello from a Perl script\n";
