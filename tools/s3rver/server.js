// Runs the S3-compatible test server: node server.js DATA_DIR; prints its address once listening.
const S3rver = require('@20minutes/s3rver');
new S3rver({ address: '127.0.0.1', port: 0, directory: process.argv[2], silent: true, configureBuckets: [{ name: 'velkor-test' }] })
  .run((err, addr) => { if (err) { console.error(err); process.exit(1); } console.log(`http://${addr.address}:${addr.port}`); });
