// The service client and everything a screen needs to talk to the service.
// Import from here ("shared/api"), not from the files behind it.
export * from "./errors";
export * from "./http";
export * from "./readers";
export * from "./client";
